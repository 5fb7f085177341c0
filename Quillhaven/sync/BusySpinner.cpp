/*
 * Draws a 16-pixel spinning arc. A timer runs only between show and hide, advancing the angle by
 * 30 degrees every 80 ms and repainting.
 */
#include "sync/BusySpinner.h"

#include <QPainter>

namespace qvrn {

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 wrap back to 0, so one full turn takes 12 × 80 = 960 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().windowText().color(), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt measures arcs in sixteenths of a degree; negating the angle moves the 270-degree arc
    // clockwise as angle_ grows.
    painter.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

}  // namespace qvrn
