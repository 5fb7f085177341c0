#pragma once

#include "content/DriftItem.h"
#include "platform/Clock.h"
#include "site/Site.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

class AppState;

// The state of the drift report of one site: which plugins and themes differ between the
// site's wp-content and its remote's manifests. A check fetches both remote halves at once,
// then builds the local manifest on a worker. Nothing is stored.
class DriftReportController : public QObject {
    Q_OBJECT
public:
    DriftReportController(AppState& appState, const Site& site, QObject* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the site: a check still running for the old one is not shown.
    void setSite(const Site& site);

    bool isChecking() const { return isChecking_; }
    const std::optional<std::vector<DriftItem>>& items() const { return items_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<TimePoint>& checkedAt() const { return checkedAt_; }
    bool showInSync() const { return showInSync_; }

    std::vector<DriftItem> driftedItems() const;
    std::vector<DriftItem> inSyncItems() const;

    // The header button; does nothing while a check runs.
    void startCheck();
    void toggleInSync();

signals:
    void changed();

private:
    AppState& appState_;
    Site site_;
    bool isChecking_ = false;
    std::optional<std::vector<DriftItem>> items_;
    std::optional<std::string> errorMessage_;
    std::optional<TimePoint> checkedAt_;
    bool showInSync_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace qvrn
