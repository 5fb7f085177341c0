#pragma once

#include <QKeySequence>
#include <QList>

#include <functional>

class QAction;
class QMenuBar;
class QWidget;

namespace qvrn {

// Close Window and Quit, which every window of the application answers with the same keys:
// the desktop's, and Ctrl+W and Ctrl+Q where the desktop names none.
namespace WindowCommands {

// The keys of a command: the desktop's, and the common one where the desktop names none.
QList<QKeySequence> keys(QKeySequence::StandardKey command, QKeyCombination fallback);
// "Close Window", closing `window`; owned by it.
QAction* closeWindow(QWidget& window);
// "Quit", running `requested` (which asks the application to quit); owned by `window`.
QAction* quit(QWidget& window, std::function<void()> requested);
// A File menu of `actions` in a menu bar of the window's own atop its layout (never the
// desktop's global one, which belongs to the main window). The window needs a layout.
QMenuBar* addFileMenu(QWidget& window, const QList<QAction*>& actions);

}  // namespace WindowCommands

}  // namespace qvrn
