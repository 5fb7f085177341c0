/*
 * Draws one container row: a coloured dot for running or not, the service name over a detail line,
 * and a tinted health badge when Docker reports health. tick fills the detail line by asking
 * detailText for the text at the current time, and detailText either counts up from a known start
 * or falls back to Docker's status text. Only rows with a known start get the one-second timer, so
 * the others never change their text after construction.
 */
#include "panels/site/ContainerRow.h"

#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace qvrn {

namespace {

// Paints a filled, antialiased 8 by 8 circle in the colour fixed at construction, with no outline
// pen.
class StateDot : public QWidget {
public:
    StateDot(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

}  // namespace

ContainerRow::ContainerRow(ContainerInfo container, QWidget* parent)
    : QWidget(parent), container_(std::move(container)) {
    // The object name carries the container name, e.g. "container-web-1" for a container named
    // web-1, so a row can be looked up by name.
    setObjectName(QString::fromStdString("container-" + container_.Name));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    row->addWidget(new StateDot(container_.isRunning() ? Theme::runningGreen : Theme::errorRed, this), 0,
                   Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* service = Theme::plainLabel(QString::fromStdString(container_.displayName()), this);
    service->setObjectName("service");
    QFont serviceFont = Theme::font(TextStyle::callout);
    serviceFont.setWeight(QFont::Medium);
    service->setFont(serviceFont);
    detail_ = Theme::plainLabel(QString(), this);
    detail_->setObjectName("detail");
    detail_->setFont(Theme::font(TextStyle::caption));
    Theme::setSecondaryForeground(detail_);
    column->addWidget(service);
    column->addWidget(detail_);
    row->addLayout(column);
    row->addStretch(1);

    if (container_.Health && !container_.Health->empty()) {
        const QString health = QString::fromStdString(*container_.Health);
        auto* badge = Theme::plainLabel(health, this);
        badge->setObjectName("health");
        badge->setFont(Theme::font(TextStyle::caption2));
        const QColor color = healthColor(health);
        // The badge fill is the text colour at 15% opacity; the stylesheet gets the components one
        // by one, with alpha as a fraction such as 0.15.
        QColor fill = color;
        fill.setAlphaF(0.15f);
        badge->setStyleSheet(QString("QLabel { color: %1; background: rgba(%2,%3,%4,%5); border-radius: 8px;"
                                     " padding: 2px 6px; }")
                                 .arg(color.name())
                                 .arg(fill.red())
                                 .arg(fill.green())
                                 .arg(fill.blue())
                                 .arg(fill.alphaF()));
        row->addWidget(badge, 0, Qt::AlignVCenter);
    }

    // Runs once here so the detail line has text before the first timer tick; for rows without a
    // timer this is the only text they get.
    tick();
    // Only rows whose start is known count up.
    if (knownStart(container_)) {
        timer_.setInterval(1000);
        connect(&timer_, &QTimer::timeout, this, &ContainerRow::tick);
        timer_.start();
    }
}

QString ContainerRow::detailText() const { return detail_->text(); }

void ContainerRow::tick() { detail_->setText(detailText(container_, systemClock()())); }

std::optional<TimePoint> ContainerRow::knownStart(const ContainerInfo& container) {
    // The core dates an uptime written in words ("Up About a minute") at the read itself;
    // such a start is not known well enough to count from, so Docker's text stays.
    const auto started = container.startedAt();
    if (!started || *started == container.fetchedAt) return std::nullopt;
    return started;
}

QString ContainerRow::detailText(const ContainerInfo& container, TimePoint now) {
    const auto started = knownStart(container);
    if (!started) return QString::fromStdString(container.Status);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
    // A negative difference, from a clock behind the start, is clamped to zero, so the line reads
    // "Up 0s".
    return "Up " + uptimeText(std::max<std::int64_t>(seconds, 0));
}

QString ContainerRow::uptimeText(std::int64_t seconds) {
    // Each band shows two units, truncated: 3725 seconds gives 3725 / 3600 = 1 hour and (3725 %
    // 3600) / 60 = 2 minutes, "1h 2m", so seconds are dropped from one hour on.
    if (seconds < 60) return QString("%1s").arg(seconds);
    if (seconds < 3600) return QString("%1m %2s").arg(seconds / 60).arg(seconds % 60);
    if (seconds < 86400) return QString("%1h %2m").arg(seconds / 3600).arg((seconds % 3600) / 60);
    return QString("%1d %2h").arg(seconds / 86400).arg((seconds % 86400) / 3600);
}

QColor ContainerRow::healthColor(const QString& health) {
    const QString lower = health.toLower();
    if (lower == "healthy") return Theme::runningGreen;
    if (lower == "unhealthy") return Theme::errorRed;
    return Theme::busyOrange;
}

}  // namespace qvrn
