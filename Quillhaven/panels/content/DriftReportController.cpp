/*
 * Runs the drift check for one site and holds its outcome for the view. startCheck marks the check
 * running. On a pool worker it fetches the themes and plugins manifests from the remote while the
 * local manifest is built, then hands both to DriftAnalyzer; the result comes back on the
 * controller's thread. A generation counter, raised by each startCheck and by setSite when the
 * site or remote changes, lets a late result be dropped. Each state change is announced through
 * changed().
 */
#include "panels/content/DriftReportController.h"

#include "content/DriftAnalyzer.h"
#include "runtime/AppState.h"
#include "runtime/RemoteAccess.h"
#include "runtime/RunInPool.h"
#include "sync/SyncClient.h"
#include "transfer/LocalManifest.h"

#include <QString>

namespace qvrn {

// buildLocal_ defaults to LocalManifest::build; setLocalManifestBuilder replaces it, and a check
// copies whichever builder is set when it starts.
DriftReportController::DriftReportController(AppState& appState, const Site& site, QObject* parent)
    : QObject(parent),
      appState_(appState),
      site_(site),
      buildLocal_([](const auto& root, const auto& scopes) { return LocalManifest::build(root, scopes); }) {}

namespace {

// The remote a check reads; its environment changes nothing of what a check finds.
bool sameRemote(const std::optional<RemoteSyncConfig>& a, const std::optional<RemoteSyncConfig>& b) {
    // Both absent counts as the same remote and one absent as different; when both are present,
    // only the URL and key reference are compared.
    if (!a || !b) return a.has_value() == b.has_value();
    return a->remoteURL == b->remoteURL && a->apiKeyRef == b->apiKeyRef;
}

}  // namespace

void DriftReportController::setSite(const Site& site) {
    if (site.id != site_.id || !sameRemote(site.remoteSyncConfig, site_.remoteSyncConfig)) {
        // A report of another site or remote would be shown under the wrong name.
        ++generation_;
        // Clearing isChecking_ here lets a check start at once for the new site; the old worker
        // still runs, but its result fails the generation test.
        if (isChecking_) {
            isChecking_ = false;
            emit changed();
        }
    }
    site_ = site;
}

// Empty both when no check has finished and when every item is in sync; callers tell these apart
// through items().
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
    // An earlier report stays in items_ while the new check runs; only the error is cleared.
    errorMessage_ = std::nullopt;
    emit changed();
    // For example, with generation_ at 4 this check captures 5; a setSite to another site raises
    // it to 6, so the result of this check is dropped on arrival.
    const std::uint64_t generation = ++generation_;
    runInPool(
        this,
        [site = site_, clients = &appState_.clients(), buildLocal = buildLocal_] {
            const auto client = RemoteAccess::makeClient(site, *clients);
            const auto fetchRemote = [client] {
                // Both manifests are requested at once on one client, and the client's cancel is
                // the stop handed to concurrently.
                auto [themes, plugins] = RemoteAccess::concurrently(
                    [&] { return client->fetchManifest("themes"); },
                    [client] { return client->fetchManifest("plugins"); }, [client] { client->cancel(); });
                // Plugin files are appended after the theme files to form one remote list.
                std::vector<ManifestFile> files = std::move(themes.files);
                files.insert(files.end(), plugins.files.begin(), plugins.files.end());
                return files;
            };
            // Hashing the local files takes as long as the requests: both run at once. The
            // local build cannot be stopped, so a remote failure waits for it.
            auto [remote, local] = RemoteAccess::concurrently(fetchRemote,
                                                              [buildLocal, root = site.wpContentPath()] {
                                                                  return buildLocal(root, {"themes", "plugins"});
                                                              },
                                                              {});
            return DriftAnalyzer::analyze(local, remote);
        },
        [this, generation](TaskResult<std::vector<DriftItem>> result) {
            // A check superseded by setSite changes nothing here, not even isChecking_.
            if (generation != generation_) return;
            if (result.ok()) {
                items_ = std::move(result.value());
                checkedAt_ = systemClock()();
            } else {
                // A failed check keeps the previous items_ and checkedAt_, so the older report
                // still shows beside the error.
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
