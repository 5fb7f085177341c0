/*
 * Builds one site's pane: a toolbar, then a scrolling page of fixed sections with two slots whose
 * panels come and go. User actions are forwarded to SiteDetailController, and the pane redraws
 * from its signals. Status changes may create or delete the log and WP-CLI panels, and the site's
 * remote settings create or delete the four sync panels. An error scrolls its banner into view,
 * and setSite() passes a changed site to every part that holds one.
 */
#include "window/SiteDetailView.h"

#include "kit/Banner.h"
#include "kit/Divider.h"
#include "kit/Icons.h"
#include "panels/content/ContentBrowser.h"
#include "panels/content/DriftReportView.h"
#include "panels/site/ContainerHealthView.h"
#include "panels/site/SiteActionsBar.h"
#include "panels/site/SiteDetailController.h"
#include "panels/site/SiteHeaderView.h"
#include "panels/site/SiteInfoGrid.h"
#include "panels/site/SiteLogsController.h"
#include "panels/site/SiteLogsView.h"
#include "panels/site/WPCLIPanelController.h"
#include "panels/site/WPCLIPanelView.h"
#include "panels/sync/PushPullPanel.h"
#include "panels/sync/RemoteConnectionForm.h"
#include "panels/sync/SyncHistoryList.h"
#include "runtime/AppState.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

// A column with no margins, installed on `parent`, so that slots later reach it through layout().
QVBoxLayout* stack(QWidget* parent, int spacing) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

SiteDetailView::SiteDetailView(AppState& appState, const Site& site, QWidget* parent)
    : QWidget(parent), appState_(appState), controller_(new SiteDetailController(appState, site, this)) {
    setObjectName("siteDetailView");
    setWindowTitle(QString::fromStdString(site.name));
    auto* outer = stack(this, 0);

    // The pane's toolbar: Refresh always, Delete while no start or stop of the site runs.
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(24, 8, 24, 0);
    toolbar->addStretch(1);
    deleteButton_ = new QToolButton(this);
    deleteButton_->setObjectName("deleteSite");
    deleteButton_->setText("Delete");
    deleteButton_->setIcon(Icons::symbol("trash"));
    deleteButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    deleteButton_->setAutoRaise(true);
    refreshButton_ = new QToolButton(this);
    refreshButton_->setObjectName("refreshSite");
    refreshButton_->setText("Refresh");
    refreshButton_->setIcon(Icons::symbol("arrow.clockwise"));
    refreshButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refreshButton_->setAutoRaise(true);
    toolbar->addWidget(deleteButton_);
    toolbar->addWidget(refreshButton_);
    outer->addLayout(toolbar);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; setWidget() makes the scroll area its owner.
    auto* content = new QWidget;
    page_ = new QVBoxLayout(content);
    page_->setContentsMargins(24, 24, 24, 24);
    page_->setSpacing(24);
    scroll_->setWidget(content);
    outer->addWidget(scroll_);

    header_ = new SiteHeaderView(content);
    actions_ = new SiteActionsBar(content);
    grid_ = new SiteInfoGrid(content);
    containers_ = new ContainerHealthView(content);
    runningSlot_ = new QWidget(content);
    stack(runningSlot_, 24);
    connectionForm_ = new RemoteConnectionForm(appState_, site, content);
    remoteSlot_ = new QWidget(content);
    stack(remoteSlot_, 24);

    banner_ = new Banner(Banner::Kind::error, Banner::Size::regular, content);
    banner_->setObjectName("errorBanner");
    banner_->textLabel()->setObjectName("errorText");
    QPushButton* dismiss = banner_->addButton("Dismiss");
    dismiss->setObjectName("dismissError");

    // Top to bottom: header, actions, divider, details, containers, running panels, divider,
    // remote form, remote panels, error banner.
    for (QWidget* section :
         {static_cast<QWidget*>(header_), static_cast<QWidget*>(actions_), static_cast<QWidget*>(new Divider(content)),
          static_cast<QWidget*>(grid_), static_cast<QWidget*>(containers_), runningSlot_,
          static_cast<QWidget*>(new Divider(content)), static_cast<QWidget*>(connectionForm_), remoteSlot_,
          static_cast<QWidget*>(banner_)}) {
        page_->addWidget(section);
    }
    // Spare height goes below the sections, keeping them packed at the top.
    page_->addStretch(1);

    connect(actions_, &SiteActionsBar::startRequested, controller_,
            [this] { controller_->runSiteAction(SiteDetailController::SiteAction::start); });
    connect(actions_, &SiteActionsBar::stopRequested, controller_,
            [this] { controller_->runSiteAction(SiteDetailController::SiteAction::stop); });
    connect(actions_, &SiteActionsBar::openBrowserRequested, controller_, &SiteDetailController::openInBrowser);
    connect(actions_, &SiteActionsBar::openWPAdminRequested, controller_, &SiteDetailController::openWPAdmin);
    connect(grid_, &SiteInfoGrid::revealFolderRequested, controller_, &SiteDetailController::revealInFinder);
    connect(dismiss, &QPushButton::clicked, controller_, &SiteDetailController::dismissError);
    // deleteConfirmation() searches this pane's children by object name.
    connect(deleteButton_, &QToolButton::clicked, this, [this] { controller_->requestDelete(this); });
    connect(refreshButton_, &QToolButton::clicked, controller_, &SiteDetailController::refreshStatus);

    // Status, busy and loading all feed one redraw, which also decides Delete, container
    // visibility and the running panels.
    connect(controller_, &SiteDetailController::statusChanged, this, &SiteDetailView::updateStatus);
    connect(controller_, &SiteDetailController::busyChanged, this, &SiteDetailView::updateStatus);
    connect(controller_, &SiteDetailController::loadingChanged, this, &SiteDetailView::updateStatus);
    connect(controller_, &SiteDetailController::containersChanged, this, &SiteDetailView::updateContainers);
    connect(controller_, &SiteDetailController::loadingContainersChanged, this, &SiteDetailView::updateContainers);
    connect(controller_, &SiteDetailController::certStatusChanged, this,
            [this] { grid_->setCertStatus(controller_->certStatus()); });
    connect(controller_, &SiteDetailController::errorChanged, this, &SiteDetailView::updateError);

    // Initial fill from the controller before any signal arrives.
    header_->setSite(site);
    grid_->setSite(site);
    updateStatus();
    updateContainers();
    updateRemotePanels();
    updateError();
}

SiteDetailView::~SiteDetailView() = default;

// Read from the controller, which setSite() keeps current.
const Site& SiteDetailView::site() const { return controller_->site(); }

void SiteDetailView::setSite(const Site& site) {
    controller_->setSite(site);
    setWindowTitle(QString::fromStdString(site.name));
    header_->setSite(site);
    grid_->setSite(site);
    connectionForm_->setSite(site);
    // The log and WP-CLI controllers exist only after the site has run in this pane; each is
    // updated only when present.
    if (logs_) logs_->controller()->setSite(site);
    if (wpcliController_) wpcliController_->setSite(site);
    // A remote configuration added or removed here creates or deletes the sync panels.
    updateRemotePanels();
}

void SiteDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the pane comes on screen: status, containers, certificate.
    if (!event->spontaneous()) controller_->refresh();
}

void SiteDetailView::updateStatus() {
    const SiteStatus status = controller_->status();
    header_->setStatus(status);
    header_->setStatusReadError(controller_->statusReadError());
    actions_->setState(status, controller_->isLoading(), controller_->isSiteBusy());
    const bool inTransition = status == SiteStatus::starting || status == SiteStatus::stopping;
    // Example: a running site with no action in flight and not loading enables Delete; a starting
    // or stopping one disables it.
    deleteButton_->setEnabled(!inTransition && !controller_->isSiteBusy() && !controller_->isLoading());
    updateContainerVisibility();
    updateRunningPanels();
}

void SiteDetailView::updateContainerVisibility() {
    // Example: a stopped site with an empty container list hides the card; a stopped one that
    // still lists containers keeps it.
    const bool shown = controller_->status() == SiteStatus::running || !controller_->containers().empty();
    containers_->setVisible(shown);
}

// Only a new list or loading flag redraws the card, so the rows' uptimes tick on undisturbed.
void SiteDetailView::updateContainers() {
    updateContainerVisibility();
    containers_->setContents(controller_->containers(), controller_->isLoadingContainers(),
                             controller_->containerError());
}

// The log viewer and the WP-CLI panel come with a running site and go when it stops or is
// being stopped. A status pass that reads "starting" or "error" between running ones (a
// container restarting, a slow answer) leaves them up. The WP-CLI console itself belongs
// to the pane; the command it runs belongs to the site and ends on its own, or at quit.
void SiteDetailView::updateRunningPanels() {
    const SiteStatus status = controller_->status();
    const bool shown = logs_ != nullptr;
    // Built on the first running status; any other status, starting and error included, neither
    // builds nor removes.
    if (!shown && status == SiteStatus::running) {
        showRunningPanels();
    } else if (shown && (status == SiteStatus::stopped || status == SiteStatus::stopping)) {
        // Only the views are deleted; wpcliController_ stays as the pane's child and is reused
        // when the site runs again.
        delete logs_;
        delete wpcli_;
        logs_ = nullptr;
        wpcli_ = nullptr;
        runningSlot_->hide();
    }
}

void SiteDetailView::showRunningPanels() {
    const Site& site = controller_->site();
    // The logs controller is created without a parent and then given the view as parent, so
    // deleting logs_ deletes it too.
    logs_ = new SiteLogsView(new SiteLogsController(appState_.docker(), site), runningSlot_);
    logs_->controller()->setParent(logs_);
    // Made only once per pane and reused by every later view.
    if (!wpcliController_) wpcliController_ = new WPCLIPanelController(appState_, site, this);
    wpcli_ = new WPCLIPanelView(wpcliController_, runningSlot_);
    runningSlot_->layout()->addWidget(logs_);
    runningSlot_->layout()->addWidget(wpcli_);
    runningSlot_->show();
}

void SiteDetailView::updateRemotePanels() {
    const Site& site = controller_->site();
    const bool connected = site.remoteSyncConfig.has_value();
    // Panels already built only take the new site.
    if (connected && pushPull_) {
        pushPull_->setSite(site);
        contentBrowser_->setSite(site);
        driftReport_->setSite(site);
        history_->setSite(site);
    } else if (connected) {
        // First connection: the four panels are built in the order they show.
        pushPull_ = new PushPullPanel(appState_, site, remoteSlot_);
        contentBrowser_ = new ContentBrowser(appState_, site, remoteSlot_);
        driftReport_ = new DriftReportView(appState_, site, remoteSlot_);
        history_ = new SyncHistoryList(appState_, site, remoteSlot_);
        for (QWidget* panel : {static_cast<QWidget*>(pushPull_), static_cast<QWidget*>(contentBrowser_),
                               static_cast<QWidget*>(driftReport_), static_cast<QWidget*>(history_)}) {
            remoteSlot_->layout()->addWidget(panel);
        }
    } else if (pushPull_) {
        // Connection removed: the panels are deleted and the pointers cleared, so a later
        // connection builds them afresh.
        delete pushPull_;
        delete contentBrowser_;
        delete driftReport_;
        delete history_;
        pushPull_ = nullptr;
        contentBrowser_ = nullptr;
        driftReport_ = nullptr;
        history_ = nullptr;
    }
    // The slot is hidden whenever there is no remote configuration.
    remoteSlot_->setVisible(connected);
}

void SiteDetailView::updateError() {
    const auto& error = controller_->error();
    banner_->setMessage(error);
    // The banner has its place only once the page is laid out again.
    if (error) QTimer::singleShot(0, this, [this] { scrollToBanner(); });
}

void SiteDetailView::scrollToBanner() {
    // If the banner is hidden by the time this queued call runs, nothing scrolls.
    if (banner_->isHidden()) return;
    // Forces the pending layout so mapTo() and height() read the banner's current geometry.
    scroll_->widget()->layout()->activate();
    // Up and down only: the page never scrolls sideways, so nothing may be left there.
    const int top = banner_->mapTo(scroll_->widget(), QPoint(0, 0)).y();
    const int half = banner_->height() / 2;
    // The point is the banner's vertical middle, with a margin of half its height plus 24 px.
    // Example: a top of 600 and a height of 80 give point 640 and margin 64, showing 576 to 704,
    // which is the banner with 24 px on either side.
    scroll_->ensureVisible(0, top + half, 0, half + 24);
}

QWidget* SiteDetailView::errorBanner() const { return banner_; }

// Null when no child of the pane carries that object name.
QMessageBox* SiteDetailView::deleteConfirmation() const { return findChild<QMessageBox*>("deleteConfirmation"); }

}  // namespace qvrn
