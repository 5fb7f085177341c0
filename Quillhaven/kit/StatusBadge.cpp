#include "kit/StatusBadge.h"

#include "kit/Theme.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QPainter>

namespace qvrn {

StatusBadge::StatusBadge(SiteStatus status, QWidget* parent) : QWidget(parent), status_(status) {
    setFixedSize(extent, extent);
    setToolTip(tooltip(status_));
    pulse_.setInterval(40);
    connect(&pulse_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    updatePulse();
}

void StatusBadge::setStatus(SiteStatus status) {
    if (status_ == status) return;
    status_ = status;
    setToolTip(tooltip(status_));
    updatePulse();
    update();
}

void StatusBadge::updatePulse() {
    if (showsRing(status_)) {
        pulse_.start();
    } else {
        pulse_.stop();
    }
}

QString StatusBadge::tooltip(SiteStatus status) {
    QString word = QString::fromStdString(toString(status));
    if (!word.isEmpty()) word[0] = word[0].toUpper();
    return word;
}

bool StatusBadge::showsRing(SiteStatus status) {
    return status == SiteStatus::starting || status == SiteStatus::stopping;
}

qreal StatusBadge::pulsePhase() { return (QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0; }

void StatusBadge::paint(QPainter& painter, const QRectF& box, SiteStatus status, qreal phase) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = box.center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::statusColour(status));
    painter.drawEllipse(centre, 5.0, 5.0);
    if (showsRing(status)) {
        const qreal eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(phase);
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
    paint(painter, rect(), status_, pulsePhase());
}

}  // namespace qvrn
