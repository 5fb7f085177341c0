/*
 * Wraps the full text into at most maxLines_ lines at a width, eliding what is left into the last
 * line. It keeps the label's shown text, its minimum height and its height-for-width answer in
 * step with those lines. setFullText, resizeEvent and font changes all go through relayOut, which
 * takes the lines from linesAt and sets them as the label text joined by newlines. heightForWidth
 * counts the same lines times the font's line spacing.
 */
#include "kit/LineLimitedLabel.h"

#include "kit/PlainToolTip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace qvrn {

// A maxLines below 1 is raised to 1, so linesAt always keeps at least one line.
LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(std::max(1, maxLines)) {
    // Plain text shows data holding markup verbatim; the height-for-width flag in the size policy
    // makes layouts ask heightForWidth.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setFullText(const QString& text) {
    // An unchanged text skips the relayout and the geometry update.
    if (text == fullText_) return;
    fullText_ = text;
    setToolTip(plainToolTip(fullText_));
    relayOut();
    updateGeometry();
}

QStringList LineLimitedLabel::linesAt(int width) const {
    // Line breaks in data would make lines of their own.
    QString text = fullText_;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // An empty text still counts as one empty line, so the label keeps one line's height.
    if (text.isEmpty()) return {QString()};
    // Clamped so that QTextLayout always gets a positive line width.
    width = std::max(1, width);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Example: with maxLines_ 2 and a text needing four lines at this width, the second line
        // comes while lines holds one entry and ends before the text does, so the rest of the text
        // is elided into it.
        if (lines.size() + 1 == maxLines_ && line.textStart() + line.textLength() < text.size()) {
            // The last line allowed takes the rest of the text, cut to the width.
            lines << fontMetrics().elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // trimmed drops the space the wrap broke at.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const auto lines = static_cast<int>(linesAt(width - margins.left() - margins.right()).size());
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize LineLimitedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The whole text on one line, plus 2 px of slack and the margins.
    const int width = fontMetrics().horizontalAdvance(fullText_) + 2 + margins.left() + margins.right();
    // Before the widget has a width, the height is asked at that one-line width.
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize LineLimitedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // Width 0 lets a layout narrow it freely; the height is one line plus the margins.
    return {0, fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayOut();
    // A layout that does not ask for the height at a width still keeps these lines.
    const int needed = heightForWidth(width());
    // Set only when it differs, so a resize that needs the same height changes nothing.
    if (minimumHeight() != needed) setMinimumHeight(needed);
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        relayOut();
        updateGeometry();
    }
}

void LineLimitedLabel::relayOut() {
    // Until a layout gives it a width, the text stands whole on one line.
    const QMargins margins = contentsMargins();
    // WA_Resized is set once the widget has been given a size, by a layout or a call.
    const int width =
        testAttribute(Qt::WA_Resized) ? this->width() - margins.left() - margins.right() : QWIDGETSIZE_MAX;
    shown_ = linesAt(width);
    setText(shown_.join(QLatin1Char('\n')));
}

}  // namespace qvrn
