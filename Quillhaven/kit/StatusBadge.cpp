/*
 * Paints a status dot and, while its look says changing, a ring that grows and fades. A 40 ms
 * timer repaints it, and runs only while the look is changing. setLook compares the whole look, so
 * an equal look costs no tooltip, timer or repaint work. The phase comes from the wall clock,
 * which keeps every badge's ring in step.
 */
#include "kit/StatusBadge.h"

#include "kit/Theme.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QPainter>

#include <utility>

namespace qvrn {

StatusBadge::StatusBadge(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
    setFixedSize(extent, extent);
    setToolTip(look_.word);
    pulse_.setInterval(40);
    connect(&pulse_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    updatePulse();
}

void StatusBadge::setLook(const Look& look) {
    if (look_ == look) return;
    look_ = look;
    setToolTip(look_.word);
    updatePulse();
    update();
}

void StatusBadge::updatePulse() {
    if (look_.changing) {
        pulse_.start();
    } else {
        pulse_.stop();
    }
}

// The milliseconds within the current second: 250 ms past the second gives 0.25.
qreal StatusBadge::pulsePhase() { return (QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0; }

void StatusBadge::paint(QPainter& painter, const QRectF& box, const Look& look, qreal phase) {
    // Saved and restored so the caller's painter, such as the site list's, comes back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = box.center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.colour);
    // Radius 5, a 10 px dot.
    painter.drawEllipse(centre, 5.0, 5.0);
    if (look.changing) {
        const qreal eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(phase);
        // Example: eased 0.5 gives a diameter of 14 × 1.15 = 16.1 px and a ring alpha of 0.25.
        const qreal diameter = 14.0 * (1.0 + 0.3 * eased);
        QColor ring = Theme::busyOrange;
        ring.setAlphaF(0.5 * (1.0 - eased));
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, diameter / 2, diameter / 2);
    }
    painter.restore();
}

void StatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), look_, pulsePhase());
}

}  // namespace qvrn
