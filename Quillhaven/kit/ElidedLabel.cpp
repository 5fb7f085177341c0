#include "kit/ElidedLabel.h"

#include "kit/PlainToolTip.h"

#include <QFontMetrics>

namespace qvrn {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // Its text's width where there is room, down to nothing where there is not: a label
    // that asks for no width gets none beside flexible space, and its text is lost.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == fullText_) return;  // progress views set it many times a second
    fullText_ = text;
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(fullText_) + 2, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // Line breaks in data would make a second line.
    QString line = fullText_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shown = fontMetrics().elidedText(line, mode_, std::max(0, width()));
    setText(shown);
    setToolTip(plainToolTip(fullText_));
}

}  // namespace qvrn
