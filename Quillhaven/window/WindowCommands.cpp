/*
 * Builds the actions shared by every window, plus a File menu that each window owns. Every action
 * and menu bar is parented to the given window, so each lives and dies with it.
 */
#include "window/WindowCommands.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace qvrn::WindowCommands {

QList<QKeySequence> keys(QKeySequence::StandardKey command, QKeyCombination fallback) {
    QList<QKeySequence> found = QKeySequence::keyBindings(command);
    // The fallback is added only if absent. If the desktop already binds Ctrl+W, the list is
    // unchanged; if it binds nothing, the list is just Ctrl+W.
    if (!found.contains(QKeySequence(fallback))) found << QKeySequence(fallback);
    return found;
}

QAction* closeWindow(QWidget& window) {
    auto* action = new QAction(QStringLiteral("Close Window"), &window);
    action->setShortcuts(keys(QKeySequence::Close, Qt::CTRL | Qt::Key_W));
    QObject::connect(action, &QAction::triggered, &window, &QWidget::close);
    return action;
}

QAction* quit(QWidget& window, std::function<void()> requested) {
    auto* action = new QAction(QStringLiteral("Quit"), &window);
    action->setShortcuts(keys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    // QuitRole lets platforms with an application menu move the item there.
    action->setMenuRole(QAction::QuitRole);
    QObject::connect(action, &QAction::triggered, &window, std::move(requested));
    return action;
}

QMenuBar* addFileMenu(QWidget& window, const QList<QAction*>& actions) {
    auto* bar = new QMenuBar(&window);
    // Keeps the menu inside the window instead of the global bar.
    bar->setNativeMenuBar(false);
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->addActions(actions);
    // layout() must be non-null here.
    window.layout()->setMenuBar(bar);
    return bar;
}

}  // namespace qvrn::WindowCommands
