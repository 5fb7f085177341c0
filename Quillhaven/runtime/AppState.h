#pragma once

#include "runtime/ClientRegistry.h"
#include "runtime/NotificationBridge.h"
#include "runtime/PostGuard.h"
#include "runtime/RunningOperations.h"
#include "runtime/TaskResult.h"
#include "site/DockerCLI.h"
#include "site/PortAllocator.h"
#include "site/Site.h"
#include "site/SiteLifecycle.h"
#include "site/SiteStatus.h"
#include "site/SiteStore.h"
#include "transfer/InterruptedWork.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

class WPCLIRun;

// The one shared state of the application: the stored sites, the selection, each site's
// last known status and whether Docker is usable, with the operations that change them.
// Created once in main() and handed to every window, menu and view. Lives on the GUI
// thread; its operations run the core's blocking work on the work pool and apply the
// results back here. Setters announce a change only when the value differs; writing one
// site's status always announces.
class AppState : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<TaskError>& error)>;

    // The real store, lifecycle and Docker layer of this user.
    explicit AppState(QObject* parent = nullptr);
    // Tests hand in their own (scripted) collaborators.
    AppState(std::shared_ptr<SiteStore> siteStore, std::shared_ptr<SiteLifecycle> lifecycle,
             std::shared_ptr<DockerCLI> docker, QObject* parent = nullptr);
    ~AppState() override;

    SiteStore& siteStore() { return *siteStore_; }
    const std::shared_ptr<SiteLifecycle>& lifecycle() const { return lifecycle_; }
    // Work on the pool holds its own reference, so the Docker layer outlives it.
    const std::shared_ptr<DockerCLI>& docker() const { return docker_; }
    ClientRegistry& clients() { return clients_; }
    RunningOperations& operations() { return operations_; }
    NotificationBridge& notifications() { return notifications_; }
    // The site's WP-CLI command and last result, kept for the whole run: no view owns it.
    WPCLIRun& wpcliRun(const std::string& siteID);

    std::vector<Site> sites() const { return siteStore_->sites(); }
    const std::optional<std::string>& selectedSiteID() const { return selectedSiteID_; }
    void setSelectedSiteID(std::optional<std::string> id);
    std::optional<Site> selectedSite() const;

    const std::map<std::string, SiteStatus>& siteStatuses() const { return siteStatuses_; }
    // The site's last known status; `stopped` while none is known.
    SiteStatus status(const std::string& siteID) const;
    // Why the site's last status read failed, while the status shown is the one before it;
    // nothing once a read succeeds again.
    std::optional<std::string> statusReadError(const std::string& siteID) const;
    // Writes one site's entry and always announces it.
    void setSiteStatus(const std::string& siteID, SiteStatus status);

    bool isDockerAvailable() const { return isDockerAvailable_; }
    const std::optional<std::string>& dockerCheckError() const { return dockerCheckError_; }

    // A start, stop or delete of the site is in flight: further ones are refused until it
    // ends, so `compose up` never races `compose down` of one project.
    bool isSiteBusy(const std::string& siteID) const { return operations_.runsSiteAction(siteID); }

    // Ports held by creations still under way count as used, so that two creations never
    // take the same ports. Release them once the site is stored or the creation failed.
    PortAllocator::PortSet usedPorts() const;
    void reservePorts(const std::string& token, PortAllocator::PortSet ports);
    void releasePorts(const std::string& token);
    // Probes free ports on the work pool (binding sockets can stall) and holds them under
    // `token` before `done` gets them, or gets the probe's error (portsUnavailable). Requests
    // are probed one at a time in the order made, so each sees the ports held before it.
    void reserveFreePorts(const std::string& token, std::function<void(const TaskResult<PortAllocator::Ports>&)> done);

    // Each returns false, doing nothing, while the site is busy. `done` runs on the GUI
    // thread with the core's error, if any; AppState's own changes are made before it.
    bool startSite(const Site& site, Done done = {});
    bool stopSite(const Site& site, Done done = {});
    bool deleteSite(const Site& site, bool deleteFiles, Done done = {});

    void refreshStatus(const Site& site, std::function<void()> done = {});
    void refreshAllStatuses(std::function<void()> done = {});
    void checkDocker(std::function<void()> done = {});

    // What each main window runs when it appears: the Docker check, a refresh of every
    // site, then the status loop unless one already runs.
    void runStartupTask();
    // The status loop: every interval (10 s) a refresh pass, never two passes at once.
    // Only the first call starts it; it runs until shutDown().
    void startStatusLoop();
    bool isStatusLoopRunning() const { return statusLoopStarted_; }
    void setStatusLoopInterval(std::chrono::milliseconds interval) { statusLoopInterval_ = interval; }

    // Each opening that no application takes (no browser or file manager is set up) says
    // so through noticePosted.
    void openInBrowser(const Site& site);
    void openWPAdmin(const Site& site);
    // The companion plugin's archive on the maker's website; the address is a setting
    // ("pluginDownloadURL"). An address that does not parse does nothing.
    void openPluginDownloadPage();
    // The maker's home page; the address is a setting ("makerWebsiteURL").
    void openMakerWebsite();
    // A file manager window showing the site's folder.
    void openSiteFolder(const Site& site);
    // Any absolute address; one that does not parse does nothing.
    void openURL(const QUrl& url);
    // Tests see the addresses instead of a browser opening them; the opener answers whether
    // an application took the address.
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { urlOpener_ = std::move(opener); }

    // What a killed run left behind, found once at start-up, before any operation of this
    // run can look like one (see InterruptedWork); empty in tests unless set. A swapped
    // import's finding then asks the site's database whether its tables are in place, and
    // changes its words when the answer comes.
    void findInterruptedWork();
    const std::vector<InterruptedWork>& interruptedWork() const { return interruptedWork_; }
    // The user has read one finding: it is forgotten for good (its marker goes) and leaves
    // the list; what it is about stays as it is.
    void dismissInterruptedWork(const InterruptedWork& work);
    // Work of this run on a site's folder (a pull, an import, a deletion) may have finished
    // what a killed import left and removed its marker: such findings leave the list.
    void reviewInterruptedWork(const std::filesystem::path& siteFolder);
    // Takes down an unfinished site's containers, database and folder on the pool; on
    // success the finding leaves the list, and also when its folder is no longer marked as
    // an unfinished creation (left as it is; `done` gets that error). The user has been
    // asked before.
    void removeUnfinishedSite(const InterruptedWork& work, Done done);

    // The log clients a killed run left, as its record in `file` says, are ended on the
    // pool; this run's own are recorded there from now on. Once at start-up.
    void takeOverLogClientRecord(const std::filesystem::path& file);

    // The first step of an orderly quit: every running operation and remote call is
    // cancelled through its own path, so that each undoes its half-done work (a creation
    // removes its containers and folder, a database step is put back) while child processes
    // may still run for that. Later site actions are refused. The work itself goes on to
    // its end; operations() tells when all of it has.
    void cancelOperations();

    // Ends every child process and remote call so that workers return promptly, stops the
    // status loop, and makes progress updates run inline. Never waits for the work itself.
    void shutDown();

signals:
    void sitesChanged();
    void selectedSiteIDChanged();
    void siteStatusesChanged(const QString& siteID);
    void dockerAvailabilityChanged();
    void dockerCheckErrorChanged();
    void siteBusyChanged(const QString& siteID);
    // A pull wrote the site's database (wholly or in part): what was read from it is stale.
    void siteDatabaseReplaced(const QString& siteID);
    // Something the user must hear of that no pane may be left to show: an address no
    // application opened, a deleted site whose files stayed behind. Main windows show it.
    void noticePosted(const QString& message);
    void interruptedWorkChanged();

private:
    // The entry of the action in the running operations; none while the site is busy.
    RunningOperations::Ticket beginSiteAction(const Site& site, RunningOperations::Kind kind);
    void endSiteAction(const RunningOperations::Ticket& ticket, const std::string& siteID);
    void setDockerAvailable(bool available);
    void setDockerCheckError(std::optional<std::string> error);
    void refreshNext(std::shared_ptr<std::vector<Site>> pass, std::size_t index, std::function<void()> done);
    void scheduleStatusPass();
    void probeNextPorts();
    void lookAt(const InterruptedWork& work, const Site& site);

    std::shared_ptr<SiteStore> siteStore_;
    std::optional<std::string> selectedSiteID_;
    std::map<std::string, SiteStatus> siteStatuses_;
    std::map<std::string, std::string> statusReadErrors_;
    bool isDockerAvailable_ = false;
    std::optional<std::string> dockerCheckError_;
    std::shared_ptr<SiteLifecycle> lifecycle_;
    std::shared_ptr<DockerCLI> docker_;

    std::vector<InterruptedWork> interruptedWork_;
    std::map<std::string, PortAllocator::PortSet> reservedPorts_;
    struct PortRequest {
        std::string token;
        std::function<void(const TaskResult<PortAllocator::Ports>&)> done;
    };
    std::deque<PortRequest> portRequests_;
    bool probingPorts_ = false;
    bool statusLoopStarted_ = false;
    bool shutDown_ = false;
    std::chrono::milliseconds statusLoopInterval_{10'000};
    QTimer statusTimer_;
    std::function<bool(const QUrl&)> urlOpener_;
    ClientRegistry clients_;
    RunningOperations operations_;
    NotificationBridge notifications_;
    std::map<std::string, std::unique_ptr<WPCLIRun>> wpcliRuns_;
    Subscription storeSubscription_;
    PostGuard guard_{this};
};

}  // namespace qvrn
