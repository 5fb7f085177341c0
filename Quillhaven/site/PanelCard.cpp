/*
 * Builds a frame with a 16-point padded vertical layout and paints it as a rounded rectangle a
 * step darker than the window colour.
 */
#include "site/PanelCard.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qvrn {

PanelCard::PanelCard(int spacing, QWidget* parent) : QFrame(parent), body_(new QVBoxLayout(this)) {
    body_->setContentsMargins(16, 16, 16, 16);
    body_->setSpacing(spacing);
}

void PanelCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    // darker(106) divides the window colour's brightness by 1.06; corners have radius 10 in both
    // directions.
    painter.fillPath(shape, palette().window().color().darker(106));
}

}  // namespace qvrn
