/*
 * A plain-text caption drawn over a pill of its own colour. setColour sets the text colour through
 * the palette and the fill colour, whose alpha is the opacity fixed at construction.
 */
#include "kit/CapsuleLabel.h"

#include "kit/Theme.h"

#include <QPainter>

namespace qvrn {

CapsuleLabel::CapsuleLabel(const QString& text, const QColor& colour, qreal fillOpacity, QWidget* parent)
    : QLabel(text, parent), fillOpacity_(fillOpacity) {
    setTextFormat(Qt::PlainText);
    setFont(Theme::font(TextStyle::caption2));
    setContentsMargins(5, 1, 5, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setColour(colour);
}

void CapsuleLabel::setColour(const QColor& colour) {
    colour_ = colour;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
    update();
}

void CapsuleLabel::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = colour_;
        fill.setAlphaF(fillOpacity_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const QRectF box = QRectF(rect());
        // A radius of half the height gives the capsule semicircular ends.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    QLabel::paintEvent(event);
}

}  // namespace qvrn
