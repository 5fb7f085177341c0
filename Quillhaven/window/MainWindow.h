#pragma once

#include "window/DockerOnboardingView.h"
#include "window/SidebarView.h"
#include "window/SiteDetailView.h"

#include <QMainWindow>
#include <QPointer>

#include <string>

class QStackedWidget;
class QSplitter;

namespace qvrn {

class AppCommands;
class AppState;
class Banner;

// One main window: the Docker onboarding screen while Docker is not usable, otherwise the
// site list beside the selected site's detail pane. Every main window shares the one
// AppState; each runs the start-up task (Docker check, a refresh of every site, the status
// loop unless one runs) when it is first shown.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppState& appState, QWidget* parent = nullptr);

    DockerOnboardingView* onboarding() const { return onboarding_; }
    SidebarView* sidebar() const { return sidebar_; }
    SiteDetailView* detail() const { return detail_; }
    AppCommands* commands() const { return commands_; }
    Banner* noticeBanner() const { return notice_; }

signals:
    void newWindowRequested();
    void preferencesRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    // A sheet over the window blocks its menus: the sheet takes Quit and Close Window along.
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenus();
    // The modal dialog in front, when it stands over this window.
    QWidget* ownModal() const;
    void lendCommands();
    void showFace();
    void showDetail();
    void updateTitle();

    AppState& appState_;
    AppCommands* commands_ = nullptr;
    QAction* closeAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    Banner* notice_;
    QStackedWidget* faces_;
    QPointer<DockerOnboardingView> onboarding_;
    QPointer<QSplitter> split_;
    QPointer<SidebarView> sidebar_;
    QPointer<QStackedWidget> detailColumn_;
    QPointer<SiteDetailView> detail_;
    QPointer<QWidget> noSelection_;
    bool startupTaskRan_ = false;
};

}  // namespace qvrn
