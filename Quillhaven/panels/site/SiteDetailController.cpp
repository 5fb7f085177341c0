/*
 * Keeps one site's detail-pane state and runs its operations through AppState, which holds the
 * statuses, the busy flags and the start, stop and delete jobs. AppState's signals are filtered to
 * this site's id. A status notice reloads the containers only when the status value really moved.
 * A busy notice clears the error when a new action begins. Container reads and certificate checks
 * run in the pool with this object as context and carry a sequence number, so only the newest
 * result is kept. Callbacks handed to AppState hold a QPointer and do nothing once the controller
 * is gone.
 */
#include "panels/site/SiteDetailController.h"

#include "kit/Confirmation.h"
#include "runtime/AppState.h"
#include "runtime/RunInPool.h"

#include <QPointer>

namespace qvrn {

SiteDetailController::SiteDetailController(AppState& appState, Site site, QObject* parent)
    : QObject(parent), appState_(appState), site_(std::move(site)), lastStatus_(appState.status(site_.id)) {
    connect(&appState_, &AppState::siteStatusesChanged, this, &SiteDetailController::onStatusesChanged);
    connect(&appState_, &AppState::siteBusyChanged, this, [this](const QString& id) {
        if (id.toStdString() != site_.id) return;
        // A new action on the site, from whichever view, takes the last one's error away.
        if (isSiteBusy()) setError(std::nullopt);
        emit busyChanged();
    });
}

void SiteDetailController::setSite(const Site& site) { site_ = site; }

SiteStatus SiteDetailController::status() const { return appState_.status(site_.id); }

std::optional<QString> SiteDetailController::statusReadError() const {
    const auto error = appState_.statusReadError(site_.id);
    if (!error) return std::nullopt;
    return QString::fromStdString(*error);
}

bool SiteDetailController::isSiteBusy() const { return appState_.isSiteBusy(site_.id); }

void SiteDetailController::onStatusesChanged(const QString& siteID) {
    if (siteID.toStdString() != site_.id) return;
    const SiteStatus now = status();
    emit statusChanged();
    // statusChanged goes out on every notice for this site, since the read error may change while
    // the status stays the same. Containers are reloaded only on a real change.
    if (now == lastStatus_) return;
    lastStatus_ = now;
    loadContainers();
}

void SiteDetailController::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit loadingChanged();
}

void SiteDetailController::setError(std::optional<QString> error) {
    // Equal values send no signal, so repeated clears stay silent.
    if (error_ == error) return;
    error_ = std::move(error);
    emit errorChanged();
}

void SiteDetailController::refresh() {
    // The steps run one after another: status, then containers, then certificate. Each step checks
    // the pointer because the controller may be deleted while the step before it runs.
    QPointer<SiteDetailController> self(this);
    appState_.refreshStatus(site_, [self] {
        if (!self) return;
        self->loadContainers([self] {
            if (self) self->checkCertificate();
        });
    });
}

void SiteDetailController::loadContainers(std::function<void()> done) {
    // Each read takes a new number. If reads 3 and 4 overlap and read 3 ends last, its result is
    // dropped, but its done callback still runs.
    const unsigned read = ++newestContainerRead_;
    // The counter tracks reads in flight, and loadingContainersChanged fires only on the 0→1 and
    // 1→0 steps. For example, two overlapping reads give one "on" and one "off".
    if (pendingContainerReads_++ == 0) emit loadingContainersChanged();
    runInPool(
        this,
        [docker = appState_.docker(), site = site_] {
            return docker->readContainers(site.path().string(), site.composeProjectName());
        },
        [this, read, done = std::move(done)](TaskResult<std::vector<ContainerInfo>> result) {
            // Reads may end out of order: only the newest one's answer is shown.
            if (read == newestContainerRead_) {
                if (result.ok()) {
                    containers_ = std::move(result.value());
                    containerError_.reset();
                } else {
                    containers_.clear();
                    containerError_ = QString::fromStdString(result.error()->message);
                }
                emit containersChanged();
            }
            if (--pendingContainerReads_ == 0) emit loadingContainersChanged();
            if (done) done();
        });
}

void SiteDetailController::checkCertificate() {
    const unsigned check = ++newestCertCheck_;
    runInPool(
        this, [path = site_.path()] { return SSLCertStatus::check(path, systemClock()()); },
        [this, check](const TaskResult<SSLCertStatus>& result) {
            // An older check that ends after a newer one is ignored. A failed check is shown as
            // invalid.
            if (check != newestCertCheck_) return;
            certStatus_ = result.ok() ? result.value() : SSLCertStatus::invalid();
            emit certStatusChanged();
        });
}

void SiteDetailController::runSiteAction(SiteAction action) {
    // A start, stop or delete running from any view blocks this call before any state changes.
    if (isSiteBusy()) return;
    setLoading(true);
    setError(std::nullopt);
    QPointer<SiteDetailController> self(this);
    auto done = [self, action](const std::optional<TaskError>& error) {
        if (!self) return;
        if (error) {
            self->setError(QString::fromStdString(error->message));
            self->setLoading(false);
            return;
        }
        // The busy state lasts until the list is read again; a new certificate comes with
        // every start.
        if (action == SiteAction::start) self->checkCertificate();
        // Loading ends only after the container read, so the button stays busy until the list
        // matches the new status.
        self->loadContainers([self] {
            if (self) self->setLoading(false);
        });
    };
    const bool started =
        action == SiteAction::start ? appState_.startSite(site_, done) : appState_.stopSite(site_, done);
    // AppState refused the job, so the busy flag is turned off here instead of in done.
    if (!started) setLoading(false);
}

void SiteDetailController::refreshStatus() { appState_.refreshStatus(site_); }

void SiteDetailController::requestDelete(QWidget* dialogParent) {
    // While the pointer still holds a dialog, a second request opens nothing.
    if (deleteConfirmation_) return;
    const QString name = QString::fromStdString(site_.name);
    // Both choices take the containers down with their volumes, so the database always goes.
    const Confirmation confirmation{
        "deleteConfirmation",
        "Delete " + name + "?",
        "This will stop the site and remove its Docker containers and its database. "
        "\"Delete everything\" also removes the site's folder with its files.",
        {{"Delete (keep files)", "deleteKeepFiles"}, {"Delete everything", "deleteEverything"}},
        "cancelDelete"};
    QPointer<SiteDetailController> self(this);
    deleteConfirmation_ = confirmation.open(dialogParent, [self](std::optional<std::size_t> chosen) {
        // Index 1 is the second choice, "Delete everything". A cancel gives no index and nothing
        // happens.
        if (self && chosen) self->deleteSite(*chosen == 1);
    });
}

void SiteDetailController::deleteSite(bool deleteFiles) {
    QPointer<SiteDetailController> self(this);
    const bool started = appState_.deleteSite(site_, deleteFiles, [self](const std::optional<TaskError>& error) {
        if (self && error) self->setError(QString::fromStdString(error->message));
    });
    if (!started) setError("The site is busy starting, stopping or being deleted. Delete it once that has ended.");
}

void SiteDetailController::dismissError() { setError(std::nullopt); }

void SiteDetailController::openInBrowser() { appState_.openInBrowser(site_); }

void SiteDetailController::openWPAdmin() { appState_.openWPAdmin(site_); }

void SiteDetailController::revealInFinder() { appState_.openSiteFolder(site_); }

}  // namespace qvrn
