/*
 * Draws a turning three-quarter arc as a busy indicator. A 50 ms timer advances its angle and
 * repaints, and the timer runs only between show and hide.
 */
#include "content/BusySpinner.h"

#include <QPainter>

namespace qvrn {

BusySpinner::BusySpinner(QWidget* parent, int size) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees make one turn, so a full rotation takes 600 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::PlaceholderText), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent*) { timer_.start(); }
void BusySpinner::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace qvrn
