/*
 * Keeps the application's shared site state on the GUI thread and hands each blocking core call to
 * the work pool through runInPool, applying its result here before the caller's callback runs.
 * Start, stop and delete of a site each take a ticket from the running operations, so one site
 * never has two of them at once. A status pass walks a snapshot of the stored sites one query at a
 * time, and the single-shot timer is armed again only when a pass ends. Port probes queue and run
 * one by one. Interrupted-work findings are listed once and leave the list as later work or
 * dismissal settles them.
 */
#include "runtime/AppState.h"

#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/ProcessRecord.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/RunInPool.h"
#include "runtime/WPCLIRun.h"
#include "site/ShellRunner.h"

#include <QDesktopServices>
#include <QSettings>

namespace qvrn {

namespace {
// These are the fallbacks for configuredURL, used when a setting is missing or is not stored as a
// string.
constexpr const char* defaultPluginDownloadURL = "https://tallowmere.com/wp-content/downloads/quillhaven-sync.zip";
constexpr const char* defaultMakerWebsiteURL = "https://tallowmere.com/";

// The setting is read again on each call. A value of any other type falls back to the default.
// StrictMode makes an address with disallowed characters invalid, and openURL then ignores it
// without a notice.
QUrl configuredURL(const char* key, const char* fallback) {
    const QVariant value = QSettings().value(key);
    const QString address = value.typeId() == QMetaType::QString ? value.toString() : QString::fromUtf8(fallback);
    return QUrl(address, QUrl::StrictMode);
}
}  // namespace

// The user's one Docker layer lives as long as the program; the pointer owns nothing.
AppState::AppState(QObject* parent)
    : AppState(std::make_shared<SiteStore>(), std::make_shared<SiteLifecycle>(),
               std::shared_ptr<DockerCLI>(std::shared_ptr<DockerCLI>(), &DockerCLI::shared()), parent) {}

AppState::AppState(std::shared_ptr<SiteStore> siteStore, std::shared_ptr<SiteLifecycle> lifecycle,
                   std::shared_ptr<DockerCLI> docker, QObject* parent)
    : QObject(parent),
      siteStore_(std::move(siteStore)),
      lifecycle_(std::move(lifecycle)),
      docker_(std::move(docker)),
      urlOpener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    // The timer is single-shot and its timeout passes scheduleStatusPass as the pass's done
    // callback. The next pass is armed only after the current one finishes, so a slow pass never
    // overlaps the next.
    statusTimer_.setSingleShot(true);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { refreshAllStatuses([this] { scheduleStatusPass(); }); });
    // Only didChange announces. The signal goes through the guard's poster rather than being
    // emitted from inside the store's callback.
    storeSubscription_ = siteStore_->subscribe([post = guard_.poster(), this](SiteStore::Change change) {
        if (change == SiteStore::Change::didChange) post([this] { emit sitesChanged(); });
    });
    // A pull or an import into a site may have finished what a killed import's finding tells
    // of, and removed its marker.
    connect(this, &AppState::siteDatabaseReplaced, this, [this](const QString& siteID) {
        // An ID the store no longer knows is ignored, so nothing is reviewed for it.
        if (const auto site = siteStore_->site(siteID.toStdString())) reviewInterruptedWork(site->path());
    });
    // Every write is fsync'ed: the GUI thread must not wait for the disk.
    siteStore_->setWriteRunner([](std::function<void()> write) { workPool().start(std::move(write)); });
}

// Writes are switched to run inline before the final flush. Whatever flush writes is then written
// on this thread instead of being queued on the work pool while this object is being destroyed.
AppState::~AppState() {
    siteStore_->setWriteRunner([](const std::function<void()>& write) { write(); });
    siteStore_->flush();
}

// The run is created on first request and kept for the rest of the run. The returned reference
// stays valid as the map grows, because the unique_ptr's object never moves.
WPCLIRun& AppState::wpcliRun(const std::string& siteID) {
    auto& run = wpcliRuns_[siteID];
    if (!run) run = std::make_unique<WPCLIRun>(operations_, siteID);
    return *run;
}

// Setting the ID already held, including nullopt when nothing is selected, emits nothing.
void AppState::setSelectedSiteID(std::optional<std::string> id) {
    if (selectedSiteID_ == id) return;
    selectedSiteID_ = std::move(id);
    emit selectedSiteIDChanged();
}

std::optional<Site> AppState::selectedSite() const {
    if (!selectedSiteID_) return std::nullopt;
    return siteStore_->site(*selectedSiteID_);
}

// A site that was never queried, or whose entry deleteSite erased, reads as stopped.
SiteStatus AppState::status(const std::string& siteID) const {
    const auto found = siteStatuses_.find(siteID);
    return found == siteStatuses_.end() ? SiteStatus::stopped : found->second;
}

std::optional<std::string> AppState::statusReadError(const std::string& siteID) const {
    const auto found = statusReadErrors_.find(siteID);
    if (found == statusReadErrors_.end()) return std::nullopt;
    return found->second;
}

void AppState::setSiteStatus(const std::string& siteID, SiteStatus status) {
    siteStatuses_[siteID] = status;
    emit siteStatusesChanged(QString::fromStdString(siteID));
}

void AppState::setDockerAvailable(bool available) {
    if (isDockerAvailable_ == available) return;
    isDockerAvailable_ = available;
    emit dockerAvailabilityChanged();
}

void AppState::setDockerCheckError(std::optional<std::string> error) {
    if (dockerCheckError_ == error) return;
    dockerCheckError_ = std::move(error);
    emit dockerCheckErrorChanged();
}

// The set is built again on each call from the store's ports plus every token's reservation. A
// reservation made or released just before is therefore already reflected.
PortAllocator::PortSet AppState::usedPorts() const {
    PortAllocator::PortSet ports = siteStore_->usedPorts();
    for (const auto& [token, reserved] : reservedPorts_) ports.insert(reserved.begin(), reserved.end());
    return ports;
}

// Reserving again under the same token replaces its earlier set rather than adding to it.
void AppState::reservePorts(const std::string& token, PortAllocator::PortSet ports) {
    reservedPorts_[token] = std::move(ports);
}

void AppState::releasePorts(const std::string& token) { reservedPorts_.erase(token); }

// The request joins the queue. If a probe is already running, the queue is drained from that
// probe's callback, so at most one probe is in flight.
void AppState::reserveFreePorts(const std::string& token,
                                std::function<void(const TaskResult<PortAllocator::Ports>&)> done) {
    portRequests_.push_back({token, std::move(done)});
    if (!probingPorts_) probeNextPorts();
}

// usedPorts() is captured here on the GUI thread, when the probe starts. It therefore includes the
// ports reserved for every request answered before this one.
void AppState::probeNextPorts() {
    if (portRequests_.empty()) return;
    probingPorts_ = true;
    runInPool(
        this, [lifecycle = lifecycle_, used = usedPorts()] { return lifecycle->allocatePorts(used); },
        [this](const TaskResult<PortAllocator::Ports>& result) {
            // Only one probe runs and requests are served from the front, so this result always
            // answers the front request.
            PortRequest request = std::move(portRequests_.front());
            portRequests_.pop_front();
            if (result.ok()) {
                const PortAllocator::Ports& ports = result.value();
                // The ports are held before done runs, so the caller gets ports already reserved.
                // A failed probe reserves nothing.
                reservePorts(request.token, {ports.http, ports.https, ports.mysql});
            }
            // The flag is cleared before done so that a reserveFreePorts call made inside done
            // starts the next probe itself. The check below then keeps a second probe from
            // starting alongside it.
            probingPorts_ = false;
            request.done(result);
            if (!probingPorts_) probeNextPorts();
        });
}

// Returns null when shutdown has begun or the site already has a start, stop or delete registered.
// Otherwise it registers the action and announces the site as busy.
RunningOperations::Ticket AppState::beginSiteAction(const Site& site, RunningOperations::Kind kind) {
    if (shutDown_ || operations_.runsSiteAction(site.id)) return nullptr;
    auto ticket = operations_.begin({kind, site.id, site.name, {}, {}});
    emit siteBusyChanged(QString::fromStdString(site.id));
    return ticket;
}

// The task's own copy of the ticket may still be on its way out of the worker: the site is
// free for the next action as soon as the result is here.
void AppState::endSiteAction(const RunningOperations::Ticket& ticket, const std::string& siteID) {
    operations_.end(ticket);
    emit siteBusyChanged(QString::fromStdString(siteID));
}

// The status shows starting at once. The ticket is captured by both lambdas, so the entry stays
// until the result is applied. Success maps to running and any failure to error.
bool AppState::startSite(const Site& site, Done done) {
    const auto ticket = beginSiteAction(site, RunningOperations::Kind::start);
    if (!ticket) return false;
    setSiteStatus(site.id, SiteStatus::starting);
    runInPool(
        this, [lifecycle = lifecycle_, site, ticket] { lifecycle->startSite(site); },
        [this, id = site.id, done = std::move(done), ticket](const TaskResult<void>& result) {
            // The site is freed before the status write and done. A done that starts another
            // action on the same site is therefore not refused as busy.
            endSiteAction(ticket, id);
            setSiteStatus(id, result.ok() ? SiteStatus::running : SiteStatus::error);
            if (done) done(result.error());
        });
    return true;
}

// Same shape as startSite: the status shows stopping at once, success maps to stopped and failure
// to error.
bool AppState::stopSite(const Site& site, Done done) {
    const auto ticket = beginSiteAction(site, RunningOperations::Kind::stop);
    if (!ticket) return false;
    setSiteStatus(site.id, SiteStatus::stopping);
    runInPool(
        this, [lifecycle = lifecycle_, site, ticket] { lifecycle->stopSite(site); },
        [this, id = site.id, done = std::move(done), ticket](const TaskResult<void>& result) {
            endSiteAction(ticket, id);
            setSiteStatus(id, result.ok() ? SiteStatus::stopped : SiteStatus::error);
            if (done) done(result.error());
        });
    return true;
}

// Unlike start and stop, no transitional status is written while the deletion runs.
bool AppState::deleteSite(const Site& site, bool deleteFiles, Done done) {
    const auto ticket = beginSiteAction(site, RunningOperations::Kind::deletion);
    if (!ticket) return false;
    runInPool(
        this, [lifecycle = lifecycle_, site, deleteFiles, ticket] { lifecycle->deleteSite(site, deleteFiles); },
        [this, id = site.id, folder = site.path(), done = std::move(done), ticket](const TaskResult<void>& result) {
            endSiteAction(ticket, id);
            // This runs whatever the outcome, because even a partial deletion may have removed an
            // import's marker.
            reviewInterruptedWork(folder);
            // Once the containers are gone the record goes too, even when part of the folder
            // stayed behind: the error names what is left.
            const auto lifecycleError = result.ok() ? std::nullopt : result.error()->as<SiteLifecycleError>();
            // For example, a fileRemovalFailed error still counts as gone and removes the record.
            // Any other error keeps the record, status and selection as they were.
            const bool containersGone =
                result.ok() ||
                (lifecycleError && lifecycleError->errorCase() == SiteLifecycleError::Case::fileRemovalFailed);
            if (containersGone) {
                // The site's pane goes with its record, so the window tells what stayed behind.
                if (!result.ok()) emit noticePosted(QString::fromStdString(result.error()->message));
                // The read error is dropped silently. The status erase announces only if an entry
                // existed.
                siteStore_->remove(id);
                statusReadErrors_.erase(id);
                if (siteStatuses_.erase(id) > 0) emit siteStatusesChanged(QString::fromStdString(id));
                // If the deleted site was selected, the selection moves to the first remaining
                // site, or to none when the store is now empty.
                if (selectedSiteID_ == id) {
                    const std::vector<Site> remaining = siteStore_->sites();
                    setSelectedSiteID(remaining.empty() ? std::nullopt : std::optional(remaining.front().id));
                }
            }
            if (done) done(result.error());
        });
    return true;
}

void AppState::refreshStatus(const Site& site, std::function<void()> done) {
    runInPool(
        this, [lifecycle = lifecycle_, site] { return lifecycle->status(site); },
        [this, id = site.id, done = std::move(done)](const TaskResult<SiteStatus>& result) {
            // A site deleted while its query ran never comes back into the status map.
            if (siteStore_->site(id)) {
                // On failure the status stays as it was, but siteStatusesChanged still fires so
                // that views can show the stored read error.
                if (result.ok()) {
                    statusReadErrors_.erase(id);
                    setSiteStatus(id, result.value());
                } else {
                    // One failed read tells nothing of the containers: the last status stands.
                    statusReadErrors_[id] = result.error()->message;
                    emit siteStatusesChanged(QString::fromStdString(id));
                }
            }
            // done runs even when the site was deleted, so a pass in refreshNext keeps walking.
            if (done) done();
        });
}

void AppState::refreshAllStatuses(std::function<void()> done) {
    // The pass uses a snapshot of the sites. Sites added later wait for the next pass, and ones
    // removed meanwhile are skipped by refreshStatus's store check.
    auto pass = std::make_shared<std::vector<Site>>(siteStore_->sites());
    refreshNext(std::move(pass), 0, std::move(done));
}

// One query at a time: the next site's query starts once the previous entry is written.
void AppState::refreshNext(std::shared_ptr<std::vector<Site>> pass, std::size_t index, std::function<void()> done) {
    // Shutdown ends the pass early but still calls done. When done is scheduleStatusPass, that
    // call returns at once because shutDown_ is set.
    if (index >= pass->size() || shutDown_) {
        if (done) done();
        return;
    }
    // The site is copied out before pass is moved into the callback below.
    const Site site = (*pass)[index];
    refreshStatus(site, [this, pass = std::move(pass), index, done = std::move(done)]() mutable {
        refreshNext(std::move(pass), index + 1, std::move(done));
    });
}

void AppState::checkDocker(std::function<void()> done) {
    runInPool(
        this, [docker = docker_] { docker->checkDocker(); },
        [this, done = std::move(done)](const TaskResult<void>& result) {
            // Both setters announce only on a change, so a repeated identical failure emits
            // nothing.
            setDockerAvailable(result.ok());
            setDockerCheckError(result.ok() ? std::nullopt : std::optional(result.error()->message));
            if (done) done();
        });
}

void AppState::runStartupTask() {
    // Statuses are read only after Docker's availability is known, and the loop starts after the
    // first full pass. Each call runs a check and a pass, but the loop starts only once.
    checkDocker([this] { refreshAllStatuses([this] { startStatusLoop(); }); });
}

void AppState::startStatusLoop() {
    if (statusLoopStarted_ || shutDown_) return;
    statusLoopStarted_ = true;
    scheduleStatusPass();
}

void AppState::scheduleStatusPass() {
    if (shutDown_) return;
    // Each pass arms this timer again at its end, so the interval runs from a pass's end. With 10
    // s and a 3 s pass, passes start about 13 s apart.
    statusTimer_.start(statusLoopInterval_);
}

void AppState::openInBrowser(const Site& site) {
    openURL(QUrl(QString::fromStdString(site.localURL()), QUrl::StrictMode));
}

void AppState::openWPAdmin(const Site& site) {
    // Unlike openInBrowser, this uses the site's secure address, with the admin path appended to
    // it as it stands.
    openURL(QUrl(QString::fromStdString(site.secureURL() + "/wp-admin/"), QUrl::StrictMode));
}

void AppState::openPluginDownloadPage() { openURL(configuredURL("pluginDownloadURL", defaultPluginDownloadURL)); }

void AppState::openMakerWebsite() { openURL(configuredURL("makerWebsiteURL", defaultMakerWebsiteURL)); }

void AppState::openSiteFolder(const Site& site) {
    // fromLocalFile gives a file URL, so if nothing opens it the file-manager wording of the
    // notice is used.
    openURL(QUrl::fromLocalFile(QString::fromStdString(site.path().string())));
}

void AppState::openURL(const QUrl& url) {
    // Invalid or relative addresses are dropped without a notice. The opener is tried only when
    // both checks pass, and a notice is posted only when it returns false.
    if (!url.isValid() || url.isRelative() || urlOpener_(url)) return;
    if (url.isLocalFile()) {
        emit noticePosted(QString("No file manager opened %1. Choose a default file manager in your desktop's "
                                  "settings, or open the folder yourself.")
                              .arg(url.toLocalFile()));
    } else {
        emit noticePosted(QString("No web browser opened %1. Choose a default web browser in your desktop's "
                                  "settings, or copy the address into a browser.")
                              .arg(url.toString()));
    }
}

// Replaces any earlier list and announces before any look starts. A finding whose folder matches
// no stored site is listed but never looked at.
void AppState::findInterruptedWork() {
    const std::vector<Site> sites = siteStore_->sites();
    interruptedWork_ = InterruptedWork::find(Paths::current().sitesRoot(), sites);
    emit interruptedWorkChanged();
    for (const InterruptedWork& work : interruptedWork_) {
        const auto site = std::find_if(sites.begin(), sites.end(),
                                       [&](const Site& candidate) { return candidate.path() == work.folder; });
        if (site != sites.end()) lookAt(work, *site);
    }
}

// What the marker says the import meant to do is told at once; what the server did, once
// its database answers.
void AppState::lookAt(const InterruptedWork& work, const Site& site) {
    // Only these two kinds are looked at further; findings of every other kind stay as found.
    if (work.kind != InterruptedWork::Kind::swappedImport && work.kind != InterruptedWork::Kind::unfinishedReplay) {
        return;
    }
    runInPool(
        this,
        [docker = docker_, work, site] {
            // A copy is looked at on the pool, so the listed finding itself changes only on the
            // GUI thread.
            InterruptedWork looked = work;
            looked.look(*docker, site);
            return looked;
        },
        [this](const TaskResult<InterruptedWork>& result) {
            // A failed look, or one whose tablesInPlace is false, leaves the list unchanged.
            if (!result.ok() || !result.value().tablesInPlace) return;
            for (InterruptedWork& found : interruptedWork_) {
                // Entries are matched by sameAs and the same backup. A finding dismissed or pruned
                // while the look ran is not brought back, and each match announces.
                if (!found.sameAs(result.value()) || found.backup != result.value().backup) continue;
                found.tablesInPlace = result.value().tablesInPlace;
                emit interruptedWorkChanged();
            }
        });
}

void AppState::dismissInterruptedWork(const InterruptedWork& work) {
    // The marker is dismissed first. Then every listed finding that is sameAs the work leaves, and
    // the list announces even if none matched.
    InterruptedWork::dismiss(work);
    std::erase_if(interruptedWork_, [&](const InterruptedWork& found) { return found.sameAs(work); });
    emit interruptedWorkChanged();
}

void AppState::reviewInterruptedWork(const std::filesystem::path& siteFolder) {
    // Unfinished-site findings are never pruned here; removeUnfinishedSite is what drops them. The
    // list announces only when at least one finding left.
    const auto gone = std::erase_if(interruptedWork_, [&](const InterruptedWork& found) {
        return found.kind != InterruptedWork::Kind::unfinishedSite && found.folder == siteFolder && !found.stillHolds();
    });
    if (gone > 0) emit interruptedWorkChanged();
}

void AppState::removeUnfinishedSite(const InterruptedWork& work, Done done) {
    runInPool(
        this,
        [lifecycle = lifecycle_, slug = work.folder.filename().string()] { lifecycle->removeUnfinishedSite(slug); },
        [this, work, done = std::move(done)](const TaskResult<void>& result) {
            // A folder no longer marked was left as it is: there is no unfinished site to
            // offer to remove any more, and the error says so.
            const auto refusal = result.ok() ? std::nullopt : result.error()->as<SiteLifecycleError>();
            // Any other error keeps the finding, so the removal can be offered again.
            if (result.ok() || (refusal && refusal->errorCase() == SiteLifecycleError::Case::notUnfinished)) {
                std::erase_if(interruptedWork_, [&](const InterruptedWork& found) { return found.sameAs(work); });
                emit interruptedWorkChanged();
            }
            if (done) done(result.error());
        });
}

void AppState::takeOverLogClientRecord(const std::filesystem::path& file) {
    auto record = std::make_shared<ProcessRecord>(file);
    // The record is handed to the Docker layer first, so this run's log clients are recorded in it
    // even when the killed run left nothing. The pool task's result is ignored.
    docker_->recordLogClientsIn(record);
    if (record->leftovers().empty()) return;
    runInPool(
        this, [record] { record->endLeftovers(); }, [](const TaskResult<void>&) {});
}

void AppState::cancelOperations() {
    // Setting shutDown_ first makes beginSiteAction and the status loop refuse new work before
    // operations and then remote clients are cancelled.
    shutDown_ = true;
    statusTimer_.stop();
    operations_.cancelAll();
    clients_.cancelAll();
}

void AppState::shutDown() {
    shutDown_ = true;
    statusTimer_.stop();
    // Unlike cancelOperations, this does not cancel operations_. It ends the shell runner's
    // processes and uninstalls the GUI dispatcher.
    ShellRunner::shared().shutDown();
    clients_.cancelAll();
    GuiDispatcher::uninstall();
    // Quitting does not wait for the pool, so a change it still holds is written here.
    siteStore_->flush();
}

}  // namespace qvrn
