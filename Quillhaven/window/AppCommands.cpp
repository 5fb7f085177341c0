/*
 * Builds the menu bar's Site and Help menus and keeps the Site menu in step with the app state.
 * Selection, site list, status and busy changes all call scheduleRebuild. It sets a flag and
 * queues rebuildWhenClosed, which rebuilds only if the flag is still set and the Site menu is not
 * visible. A menu that was open when the change came retries on aboutToHide, again queued.
 * rebuildSiteMenu clears the flag and refills the menu from the selected site's status and busy
 * state.
 */
#include "window/AppCommands.h"

#include "runtime/AppState.h"
#include "runtime/NotificationBridge.h"

#include <QMenu>
#include <QMenuBar>

namespace qvrn {

// The menu bar becomes this object's parent, which is what window() relies on when it casts
// parent() back.
AppCommands::AppCommands(AppState& appState, QMenuBar* menuBar)
    : QObject(menuBar), appState_(appState), siteMenu_(menuBar->addMenu("Site")), helpMenu_(menuBar->addMenu("Help")) {
    siteMenu_->setObjectName("siteMenu");
    connect(siteMenu_, &QMenu::aboutToHide, this, [this] {
        // Queued so the retry runs after the hide has finished; called here directly, isVisible()
        // would still report the menu as shown.
        if (rebuildScheduled_) QMetaObject::invokeMethod(this, &AppCommands::rebuildWhenClosed, Qt::QueuedConnection);
    });
    helpMenu_->setObjectName("helpMenu");
    helpMenu_->addAction("Download WordPress Plugin...", this, [this] { appState_.openPluginDownloadPage(); });
    helpMenu_->addAction("Tallowmere Website", this, [this] { appState_.openMakerWebsite(); });

    connect(&appState_, &AppState::selectedSiteIDChanged, this, &AppCommands::scheduleRebuild);
    connect(&appState_, &AppState::sitesChanged, this, &AppCommands::scheduleRebuild);
    connect(&appState_, &AppState::siteStatusesChanged, this, &AppCommands::scheduleRebuild);
    connect(&appState_, &AppState::siteBusyChanged, this, &AppCommands::scheduleRebuild);
    rebuildSiteMenu();
}

// The parent is always the menu bar set in the constructor, so the static cast holds; the result
// is that bar's top-level window.
QWidget* AppCommands::window() const { return static_cast<QMenuBar*>(parent())->window(); }

// An open menu keeps its items (and the highlighted one): a change while it is open is
// applied once it closes.
void AppCommands::scheduleRebuild() {
    // Any number of changes before the queued call runs coalesce into one rebuild.
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    // Queued rather than direct, so a change raised while one of the menu's own actions is running
    // does not clear the menu under it.
    QMetaObject::invokeMethod(this, &AppCommands::rebuildWhenClosed, Qt::QueuedConnection);
}

void AppCommands::rebuildWhenClosed() {
    // A direct rebuildSiteMenu may have run meanwhile and cleared the flag, so this skips a second
    // rebuild. If the menu is open, the flag stays set for aboutToHide.
    if (rebuildScheduled_ && !siteMenu_->isVisible()) rebuildSiteMenu();
}

void AppCommands::rebuildSiteMenu() {
    // Cleared first, so a change that arrives during the build schedules a further rebuild.
    rebuildScheduled_ = false;
    siteMenu_->clear();
    // Every main window has these commands; each opens its sheet in its own window only.
    siteMenu_->addAction("New Site...", QKeySequence(Qt::CTRL | Qt::Key_N), this, [this] {
        NotificationBridge::post(NotificationBridge::showCreateSite, NotificationBridge::windowTarget(window()));
    });
    siteMenu_->addAction("Import Package...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), this, [this] {
        NotificationBridge::post(NotificationBridge::showImportSite, NotificationBridge::windowTarget(window()));
    });
    siteMenu_->addSeparator();

    const std::optional<Site> site = appState_.selectedSite();
    // With no selection the menu holds only New Site and Import Package, followed by their
    // separator.
    if (!site) return;
    const SiteStatus status = appState_.status(site->id);
    // Any status other than running or stopped adds neither Start nor Stop.
    const bool running = status == SiteStatus::running;
    const bool busy = appState_.isSiteBusy(site->id);
    // The actions act on the site as it was when the menu was built.
    if (running) {
        QAction* stop = siteMenu_->addAction("Stop Site", QKeySequence(Qt::CTRL | Qt::Key_Period), this,
                                             [this, s = *site] { appState_.stopSite(s); });
        // Disabled while the site is busy, so the menu cannot issue a second start or stop on top
        // of a running one.
        stop->setEnabled(!busy);
    } else if (status == SiteStatus::stopped) {
        QAction* start = siteMenu_->addAction("Start Site", QKeySequence(Qt::CTRL | Qt::Key_R), this,
                                              [this, s = *site] { appState_.startSite(s); });
        start->setEnabled(!busy);
    }
    siteMenu_->addSeparator();
    QAction* browser = siteMenu_->addAction("Open in Browser", QKeySequence(Qt::CTRL | Qt::Key_O), this,
                                            [this, s = *site] { appState_.openInBrowser(s); });
    // Browser and admin need a running site; the folder and status refresh are offered for any
    // selected site.
    browser->setEnabled(running);
    QAction* admin = siteMenu_->addAction("Open WP Admin", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this,
                                          [this, s = *site] { appState_.openWPAdmin(s); });
    admin->setEnabled(running);
    siteMenu_->addAction("Open Site Folder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this,
                         [this, s = *site] { appState_.openSiteFolder(s); });
    siteMenu_->addSeparator();
    siteMenu_->addAction("Refresh Status", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), this,
                         [this, s = *site] { appState_.refreshStatus(s); });
}

}  // namespace qvrn
