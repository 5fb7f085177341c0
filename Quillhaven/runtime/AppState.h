#pragma once

#include "runtime/ClientRegistry.h"
#include "runtime/NotificationBridge.h"
#include "runtime/PostGuard.h"
#include "runtime/TaskResult.h"
#include "site/DockerCLI.h"
#include "site/PortAllocator.h"
#include "site/Site.h"
#include "site/SiteLifecycle.h"
#include "site/SiteStatus.h"
#include "site/SiteStore.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvrn {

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
    NotificationBridge& notifications() { return notifications_; }

    std::vector<Site> sites() const { return siteStore_->sites(); }
    const std::optional<std::string>& selectedSiteID() const { return selectedSiteID_; }
    void setSelectedSiteID(std::optional<std::string> id);
    std::optional<Site> selectedSite() const;

    const std::map<std::string, SiteStatus>& siteStatuses() const { return siteStatuses_; }
    // The site's last known status; `stopped` while none is known.
    SiteStatus status(const std::string& siteID) const;
    // Writes one site's entry and always announces it.
    void setSiteStatus(const std::string& siteID, SiteStatus status);

    bool isDockerAvailable() const { return isDockerAvailable_; }
    const std::optional<std::string>& dockerCheckError() const { return dockerCheckError_; }

    // A start, stop or delete of the site is in flight: further ones are refused until it
    // ends, so `compose up` never races `compose down` of one project.
    bool isSiteBusy(const std::string& siteID) const { return busySites_.contains(siteID); }

    // Ports held by creations still under way count as used, so that two creations never
    // take the same ports. Release them once the site is stored or the creation failed.
    PortAllocator::PortSet usedPorts() const;
    void reservePorts(const std::string& token, PortAllocator::PortSet ports);
    void releasePorts(const std::string& token);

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

    void openInBrowser(const Site& site) const;
    void openWPAdmin(const Site& site) const;
    // The companion plugin's archive on the maker's website; the address is a setting
    // ("pluginDownloadURL"). An address that does not parse does nothing.
    void openPluginDownloadPage() const;
    // The maker's home page; the address is a setting ("makerWebsiteURL").
    void openMakerWebsite() const;
    // A file manager window showing the site's folder.
    void openSiteFolder(const Site& site) const;
    // Any absolute address; one that does not parse does nothing.
    void openURL(const QUrl& url) const;
    // Tests see the addresses instead of a browser opening them.
    void setUrlOpener(std::function<void(const QUrl&)> opener) { urlOpener_ = std::move(opener); }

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

private:
    bool beginSiteAction(const Site& site);
    void endSiteAction(const std::string& siteID);
    void setDockerAvailable(bool available);
    void setDockerCheckError(std::optional<std::string> error);
    void refreshNext(std::shared_ptr<std::vector<Site>> pass, std::size_t index, std::function<void()> done);
    void scheduleStatusPass();

    std::shared_ptr<SiteStore> siteStore_;
    std::optional<std::string> selectedSiteID_;
    std::map<std::string, SiteStatus> siteStatuses_;
    bool isDockerAvailable_ = false;
    std::optional<std::string> dockerCheckError_;
    std::shared_ptr<SiteLifecycle> lifecycle_;
    std::shared_ptr<DockerCLI> docker_;

    std::set<std::string> busySites_;
    std::map<std::string, PortAllocator::PortSet> reservedPorts_;
    bool statusLoopStarted_ = false;
    bool shutDown_ = false;
    std::chrono::milliseconds statusLoopInterval_{10'000};
    QTimer statusTimer_;
    std::function<void(const QUrl&)> urlOpener_;
    ClientRegistry clients_;
    NotificationBridge notifications_;
    Subscription storeSubscription_;
    PostGuard guard_{this};
};

}  // namespace qvrn
