#include "window/QuitConfirmation.h"

#include "kit/Confirmation.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace qvrn {

namespace {

// The text column holds a line of a few dozen characters; longer ones wrap.
constexpr int kTextWidth = 360;
// What a window manager draws beside the title: its buttons, an icon and some space.
constexpr int kTitleBarFrame = 160;

// Wide enough for the whole title in a title bar, whose font may be larger than the
// application's.
int textWidth(const QMessageBox& box) {
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    return std::max(kTextWidth, title.horizontalAdvance(box.windowTitle()) * 3 / 2 + kTitleBarFrame);
}

}  // namespace

QuitConfirmation::QuitConfirmation(const QStringList& running, QWidget* parent) : QMessageBox(parent) {
    setObjectName("quitConfirmation");
    setIcon(QMessageBox::Warning);
    setWindowTitle("Quit Quillhaven");
    setRunning(running);
    QPushButton* quit = addButton("Quit", QMessageBox::DestructiveRole);
    quit->setObjectName("quitButton");
    QPushButton* cancel = addButton(QMessageBox::Cancel);
    setDefaultButton(cancel);
    setEscapeButton(cancel);
    quit_ = quit;
    setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QMessageBox::finished, this, [this] { emit answered(clickedButton() == quit_); });
}

// One entry may wrap over several lines: a mark at each start keeps them apart.
QString QuitConfirmation::bulleted(const QStringList& running) {
    return running.isEmpty() ? QString() : QString::fromUtf8("\u2022 ") + running.join(QString::fromUtf8("\n\u2022 "));
}

void QuitConfirmation::setRunning(const QStringList& running) {
    setText(running.isEmpty() ? QStringLiteral("Quit Quillhaven?") : QStringLiteral("Quit while work is running?"));
    const QString text = running.isEmpty() ? QStringLiteral("The work that ran has ended.")
                                           : bulleted(running) + "\n\nQuillhaven quits once this is done.";
    if (text == informativeText()) return;
    // The running work is named by its sites, whose names are the user's own text.
    setInformativeText(text);
    Confirmation::makeTextsPlain(*this);
    holdStill();
}

// The box keeps its place while its text follows the work, so that its buttons stay under
// the pointer: the text column keeps one width, the text wraps within it, and the column
// does not get shorter while the question is open.
void QuitConfirmation::holdStill() {
    auto* informative = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!informative) return;
    const int width = textWidth(*this);
    informative->setWordWrap(true);
    informative->setFixedWidth(width);
    informative->setMinimumHeight(std::max(informative->minimumHeight(), informative->heightForWidth(width)));
}

}  // namespace qvrn
