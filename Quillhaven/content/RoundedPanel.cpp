/*
 * Fills its whole rect as a rounded rectangle with no outline. The window colour goes through
 * darker(106) for the card shade and lighter(104) for the window shade.
 */
#include "content/RoundedPanel.h"

#include <QPainter>
#include <QPainterPath>

namespace qvrn {

RoundedPanel::RoundedPanel(Shade shade, int radius, QWidget* parent)
    : QWidget(parent), shade_(shade), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor window = palette().window().color();
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade_ == Shade::card ? window.darker(106) : window.lighter(104));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

}  // namespace qvrn
