#pragma once

#include "content/DriftItem.h"
#include "platform/Clock.h"
#include "site/Site.h"
#include "sync/ManifestFile.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

class AppState;

// The state of the drift report of one site: which plugins and themes differ between the
// site's wp-content and its remote's manifests. A check fetches both remote halves and
// builds the local manifest at once, each on its own worker. Nothing is stored.
class DriftReportController : public QObject {
    Q_OBJECT
public:
    DriftReportController(AppState& appState, const Site& site, QObject* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the site: a check still running for another site or remote is not
    // shown; one for the same remote in another environment is.
    void setSite(const Site& site);

    // What builds the local manifest (wp-content, scopes); tests hand in their own.
    using LocalManifestBuilder =
        std::function<std::vector<ManifestFile>(const std::filesystem::path&, const std::vector<std::string>&)>;
    void setLocalManifestBuilder(LocalManifestBuilder builder) { buildLocal_ = std::move(builder); }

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
    LocalManifestBuilder buildLocal_;
};

}  // namespace qvrn
