#include "panels/content/DriftReportController.h"

#include "content/DriftAnalyzer.h"
#include "runtime/AppState.h"
#include "runtime/RemoteAccess.h"
#include "runtime/RunInPool.h"
#include "sync/SyncClient.h"
#include "transfer/FileSync.h"

#include <QString>

namespace qvrn {

DriftReportController::DriftReportController(AppState& appState, const Site& site, QObject* parent)
    : QObject(parent), appState_(appState), site_(site) {}

void DriftReportController::setSite(const Site& site) {
    if (site.id != site_.id || site.remoteSyncConfig != site_.remoteSyncConfig) {
        // A report of another site or remote would be shown under the wrong name.
        ++generation_;
        if (isChecking_) {
            isChecking_ = false;
            emit changed();
        }
    }
    site_ = site;
}

std::vector<DriftItem> DriftReportController::driftedItems() const {
    std::vector<DriftItem> result;
    if (items_) {
        for (const auto& item : *items_) {
            if (item.status != DriftStatus::inSync) result.push_back(item);
        }
    }
    return result;
}

std::vector<DriftItem> DriftReportController::inSyncItems() const {
    std::vector<DriftItem> result;
    if (items_) {
        for (const auto& item : *items_) {
            if (item.status == DriftStatus::inSync) result.push_back(item);
        }
    }
    return result;
}

void DriftReportController::startCheck() {
    if (isChecking_) return;
    isChecking_ = true;
    errorMessage_ = std::nullopt;
    emit changed();
    const std::uint64_t generation = ++generation_;
    runInPool(
        this,
        [site = site_, clients = &appState_.clients()] {
            const auto client = RemoteAccess::makeClient(site, *clients);
            auto [themes, plugins] = RemoteAccess::concurrently([&] { return client->fetchManifest("themes"); },
                                                                [client] { return client->fetchManifest("plugins"); },
                                                                [client] { client->cancel(); });
            std::vector<ManifestFile> remote = std::move(themes.files);
            remote.insert(remote.end(), plugins.files.begin(), plugins.files.end());
            const auto local = FileSync::buildLocalManifest(site.wpContentPath(), {"themes", "plugins"});
            return DriftAnalyzer::analyze(local, remote);
        },
        [this, generation](TaskResult<std::vector<DriftItem>> result) {
            if (generation != generation_) return;
            if (result.ok()) {
                items_ = std::move(result.value());
                checkedAt_ = systemClock()();
            } else {
                errorMessage_ = result.error()->message;
            }
            isChecking_ = false;
            emit changed();
        });
}

void DriftReportController::toggleInSync() {
    showInSync_ = !showInSync_;
    emit changed();
}

}  // namespace qvrn
