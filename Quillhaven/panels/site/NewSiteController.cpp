/*
 * Drives a new site's creation in two asynchronous steps. createSite trims the name, clears any
 * old error and asks the AppState to reserve free ports under a fresh UUID token; createOnPorts
 * then runs the lifecycle's creation on the pool and, in its result callback, releases the ports
 * and either stores, marks and selects the site or reports the failure. isCreating_ blocks a
 * second start, and sheetClosed_ decides whether the controller deletes itself when a creation
 * ends.
 */
#include "panels/site/NewSiteController.h"

#include "runtime/AppState.h"
#include "runtime/RunInPool.h"
#include "site/SiteLifecycleError.h"

#include <QUuid>

#include <stop_token>

namespace qvrn {

namespace {

// Strips only spaces and tabs at both ends, unlike QString::trimmed, which also removes newlines;
// an all-blank name trims to empty, which canCreate refuses.
QString trimmedName(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    return text.mid(first, last - first);
}

}  // namespace

NewSiteController::NewSiteController(AppState& appState) : QObject(&appState), appState_(appState) {}

void NewSiteController::setSiteName(const QString& name) {
    if (siteName_ == name) return;
    siteName_ = name;
    emit siteNameChanged();
}

QString NewSiteController::slugPreview() const {
    if (siteName_.isEmpty()) return {};
    return QString::fromStdString(Site::makeSlug(siteName_.toStdString()));
}

bool NewSiteController::canCreate() const { return !isCreating_ && !trimmedName(siteName_).isEmpty(); }

// Each failure path ends here: the error is set before creating turns false, and a controller
// whose sheet already closed removes itself.
void NewSiteController::fail(const QString& message) {
    error_ = message;
    emit errorChanged();
    isCreating_ = false;
    emit creatingChanged();
    if (sheetClosed_) deleteLater();
}

void NewSiteController::createSite() {
    if (!canCreate()) return;
    isCreating_ = true;
    emit creatingChanged();
    if (error_) {
        error_.reset();
        emit errorChanged();
    }
    // The form values are copied now, so edits made while ports are being reserved do not change
    // the site that gets created.
    const std::string name = trimmedName(siteName_).toStdString();
    const PHPVersion php = phpVersion_;
    const WebServer web = webServer_;

    const std::string token = QUuid::createUuid().toString().toStdString();
    appState_.reserveFreePorts(token, [this, token, name, php, web](const TaskResult<PortAllocator::Ports>& ports) {
        if (!ports.ok()) {
            fail(QString::fromStdString(ports.error()->message));
            return;
        }
        createOnPorts(token, name, php, web, ports.value());
    });
}

void NewSiteController::createOnPorts(const std::string& token, const std::string& name, PHPVersion php, WebServer web,
                                      const PortAllocator::Ports& ports) {
    // Quitting stops `compose up`, and the creation undoes itself as a failed one does. The
    // ticket is held until the site is stored, so quitting never leaves between the two.
    std::stop_source stop;
    const auto ticket = appState_.operations().begin(
        {RunningOperations::Kind::creation, {}, name, [stop]() mutable { stop.request_stop(); }, {}});
    runInPool(
        this,
        [lifecycle = appState_.lifecycle(), name, php, web, ports, stop = stop.get_token(), ticket] {
            return lifecycle->createSiteOnPorts(name, php, web, ports, stop);
        },
        [this, token, ticket](const TaskResult<Site>& result) {
            // The reserved ports are released on both outcomes, once the creation no longer needs
            // them held.
            appState_.releasePorts(token);
            if (!result.ok()) {
                fail(QString::fromStdString(result.error()->message));
                return;
            }
            const Site& site = result.value();
            appState_.siteStore().add(site);
            appState_.setSiteStatus(site.id, SiteStatus::running);
            appState_.setSelectedSiteID(site.id);
            emit created();
            if (sheetClosed_) deleteLater();
        });
}

void NewSiteController::sheetClosed() {
    sheetClosed_ = true;
    if (!isCreating_) deleteLater();
}

}  // namespace qvrn
