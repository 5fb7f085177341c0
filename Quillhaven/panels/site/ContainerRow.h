#pragma once

#include "site/ContainerInfo.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;

namespace qvrn {

// One container of the container list: state dot, service, uptime (counting up once a
// second) or Docker's status text, and a health badge.
class ContainerRow : public QWidget {
    Q_OBJECT
public:
    explicit ContainerRow(ContainerInfo container, QWidget* parent = nullptr);

    const ContainerInfo& container() const { return container_; }
    QString detailText() const;

    // "42s", "5m 3s", "2h 15m", "3d 4h".
    static QString uptimeText(std::int64_t seconds);
    // Green for "healthy", red for "unhealthy", orange otherwise (case ignored).
    static QColor healthColor(const QString& health);
    // The line below the service name at `now`.
    static QString detailText(const ContainerInfo& container, TimePoint now);

private:
    static std::optional<TimePoint> knownStart(const ContainerInfo& container);
    void tick();

    ContainerInfo container_;
    QLabel* detail_;
    QTimer timer_;
};

}  // namespace qvrn
