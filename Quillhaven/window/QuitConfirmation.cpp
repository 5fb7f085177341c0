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

QuitConfirmation::QuitConfirmation(const QStringList& running, const std::vector<QStringList>& stages, QWidget* parent)
    : QMessageBox(parent) {
    setObjectName("quitConfirmation");
    setIcon(QMessageBox::Warning);
    setWindowTitle("Quit Quillhaven");
    setRunning(running, stages);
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

QString QuitConfirmation::informative(const QStringList& running) {
    return running.isEmpty() ? QStringLiteral("The work that ran has ended.")
                             : bulleted(running) + "\n\nQuillhaven quits once this is done.";
}

void QuitConfirmation::setRunning(const QStringList& running, const std::vector<QStringList>& stages) {
    setText(running.isEmpty() ? QStringLiteral("Quit Quillhaven?") : QStringLiteral("Quit while work is running?"));
    const QString text = informative(running);
    if (text != informativeText()) {
        // The running work is named by its sites, whose names are the user's own text.
        setInformativeText(text);
        Confirmation::makeTextsPlain(*this);
    }
    holdStill(stages);
}

// The box keeps its place while its text follows the work, so that its buttons stay under
// the pointer: the text column keeps one width, the text wraps within it, and the column
// does not get shorter while the question is open. Nor does it grow as an entry moves on
// to a later stage: it is tall enough from the start for each entry's longest line.
void QuitConfirmation::holdStill(const std::vector<QStringList>& stages) {
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!label) return;
    const int width = textWidth(*this);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    QLabel probe;
    probe.setFont(label->font());
    probe.setTextFormat(Qt::PlainText);
    probe.setWordWrap(true);
    probe.setMargin(label->margin());
    probe.setIndent(label->indent());
    probe.setContentsMargins(label->contentsMargins());
    const auto heightOf = [&](const QString& text) {
        probe.setText(text);
        return probe.heightForWidth(width);
    };
    QStringList longest;
    for (const QStringList& lines : stages) {
        if (lines.isEmpty()) continue;
        longest << *std::max_element(lines.begin(), lines.end(), [&](const QString& a, const QString& b) {
            return heightOf(bulleted({a})) < heightOf(bulleted({b}));
        });
    }
    int height = label->heightForWidth(width);
    if (!longest.isEmpty()) height = std::max(height, heightOf(informative(longest)));
    label->setMinimumHeight(std::max(label->minimumHeight(), height));
}

}  // namespace qvrn
