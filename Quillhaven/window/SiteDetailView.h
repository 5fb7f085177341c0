#pragma once

#include "site/Site.h"

#include <QWidget>

class QMessageBox;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace qvrn {

class AppState;
class Banner;
class ContainerHealthView;
class DriftReportView;
class ContentBrowser;
class PushPullPanel;
class RemoteConnectionForm;
class SiteActionsBar;
class SiteDetailController;
class SiteHeaderView;
class SiteInfoGrid;
class SiteLogsView;
class SyncHistoryList;
class WPCLIPanelController;
class WPCLIPanelView;

// The detail pane of one site: header, actions, information, containers, logs, WP-CLI and
// the remote panels. Built anew for each selected site; a newer value of the same site
// arrives through setSite and is handed to every panel inside.
class SiteDetailView : public QWidget {
    Q_OBJECT
public:
    SiteDetailView(AppState& appState, const Site& site, QWidget* parent = nullptr);
    ~SiteDetailView() override;

    const Site& site() const;
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

    SiteDetailController* controller() const { return controller_; }
    SiteActionsBar* actionsBar() const { return actions_; }
    SiteHeaderView* header() const { return header_; }
    SiteInfoGrid* infoGrid() const { return grid_; }
    ContainerHealthView* containerView() const { return containers_; }
    SiteLogsView* logsView() const { return logs_; }
    WPCLIPanelView* wpcliView() const { return wpcli_; }
    PushPullPanel* pushPullPanel() const { return pushPull_; }
    ContentBrowser* contentBrowser() const { return contentBrowser_; }
    SyncHistoryList* historyList() const { return history_; }
    QWidget* errorBanner() const;
    QToolButton* deleteButton() const { return deleteButton_; }
    QToolButton* refreshButton() const { return refreshButton_; }
    // The open delete confirmation, if any.
    QMessageBox* deleteConfirmation() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateStatus();
    void updateContainers();
    void updateContainerVisibility();
    void updateRunningPanels();
    void showRunningPanels();
    void updateRemotePanels();
    void updateError();
    void scrollToBanner();

    AppState& appState_;
    SiteDetailController* controller_;
    QScrollArea* scroll_;
    QVBoxLayout* page_;
    QToolButton* deleteButton_;
    QToolButton* refreshButton_;
    SiteHeaderView* header_;
    SiteActionsBar* actions_;
    SiteInfoGrid* grid_;
    ContainerHealthView* containers_;
    SiteLogsView* logs_ = nullptr;
    WPCLIPanelView* wpcli_ = nullptr;
    WPCLIPanelController* wpcliController_ = nullptr;
    QWidget* runningSlot_;
    RemoteConnectionForm* connectionForm_;
    QWidget* remoteSlot_;
    PushPullPanel* pushPull_ = nullptr;
    ContentBrowser* contentBrowser_ = nullptr;
    DriftReportView* driftReport_ = nullptr;
    SyncHistoryList* history_ = nullptr;
    Banner* banner_;
};

}  // namespace qvrn
