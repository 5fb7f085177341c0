/*
 * Draws a spinner as a 270-degree arc in the palette's text colour. A timer turns it 30 degrees
 * every 50 ms; show events start the timer and hide events stop it.
 */
#include "site/BusySpinner.h"

#include <QPainter>

namespace qvrn {

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps make a full turn, so one revolution takes 600 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::WindowText), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Inset by 2 pixels so the 2-pixel pen stays inside the widget.
    const QRectF arc = QRectF(rect()).adjusted(2, 2, -2, -2);
    // QPainter takes arc angles in sixteenths of a degree. The start angle is negated so the arc
    // turns clockwise.
    painter.drawArc(arc, -angle_ * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

}  // namespace qvrn
