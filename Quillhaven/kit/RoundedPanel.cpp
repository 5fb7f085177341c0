/*
 * Paints an antialiased rounded rectangle with no outline, in the window colour lightened by 4
 * percent, at the given corner radius.
 */
#include "kit/RoundedPanel.h"

#include <QPainter>

namespace qvrn {

RoundedPanel::RoundedPanel(int radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().window().color().lighter(104));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

}  // namespace qvrn
