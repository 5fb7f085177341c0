#pragma once

#include "site/SiteStatus.h"

#include <QTimer>
#include <QWidget>

class QPainter;

namespace qvrn {

// The status dot: 10 px in the status colour, with a pulsing orange ring while the site
// starts or stops, and the status word as its tooltip. The site list draws the same badge
// through paint().
class StatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit StatusBadge(SiteStatus status, QWidget* parent = nullptr);

    SiteStatus status() const { return status_; }
    void setStatus(SiteStatus status);
    QSize sizeHint() const override { return {extent, extent}; }

    // "Stopped", "Starting", ...: the raw value with its first letter capitalised.
    static QString tooltip(SiteStatus status);
    static bool showsRing(SiteStatus status);
    // Draws the badge centred in `box`. `phase` (0..1) is how far the ring is through its
    // one-second pulse: it grows from 14 to 18.2 px while it fades out.
    static void paint(QPainter& painter, const QRectF& box, SiteStatus status, qreal phase);
    // The pulse's phase now, shared by every badge so that rings pulse together.
    static qreal pulsePhase();

    static constexpr int extent = 20;  // room for the grown ring

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updatePulse();

    SiteStatus status_;
    QTimer pulse_;
};

}  // namespace qvrn
