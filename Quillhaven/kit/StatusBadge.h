#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace qvrn {

// The status dot: 10 px in the state's colour, with a pulsing orange ring while the state
// changes, and the state's word as its tooltip. The badge knows nothing of what it shows the
// state of: its caller says how each state looks (runtime/SiteStatusLook for a site). The site
// list draws the same badge through paint().
class StatusBadge : public QWidget {
    Q_OBJECT
public:
    // How the badge shows one state.
    struct Look {
        QColor colour;
        bool changing = false;  // draws the pulsing ring
        QString word;  // the tooltip

        bool operator==(const Look&) const = default;
    };

    explicit StatusBadge(Look look, QWidget* parent = nullptr);

    const Look& look() const { return look_; }
    void setLook(const Look& look);
    QSize sizeHint() const override { return {extent, extent}; }

    // Draws the badge centred in `box`. `phase` (0..1) is how far the ring is through its
    // one-second pulse: it grows from 14 to 18.2 px while it fades out.
    static void paint(QPainter& painter, const QRectF& box, const Look& look, qreal phase);
    // The pulse's phase now, shared by every badge so that rings pulse together.
    static qreal pulsePhase();

    static constexpr int extent = 20;  // room for the grown ring

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updatePulse();

    Look look_;
    QTimer pulse_;
};

}  // namespace qvrn
