#pragma once

#include "site/Site.h"
#include "site/SiteStatus.h"

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

namespace qvrn {

class AppState;

// The sites at a glance from the desktop's tray: each site's status, name and port with
// Start, or Open in Browser and Stop, then "Open Quillhaven" and "Quit". Built as a menu of
// plain actions; the tray icon exists only where the desktop has a tray.
class MenuBarView : public QObject {
    Q_OBJECT
public:
    explicit MenuBarView(AppState& appState, QObject* parent = nullptr);
    ~MenuBarView() override;

    QMenu* menu() const { return menu_; }
    // Shows the tray icon; false when the desktop offers no tray.
    bool showTrayIcon();

    // Rebuilds the menu now (tests; changes rebuild it on their own).
    void rebuild();
    // What a click on the tray icon does.
    void trayActivated(QSystemTrayIcon::ActivationReason reason);

signals:
    void openMainWindowRequested();
    void quitRequested();

private:
    void scheduleRebuild();
    void rebuildWhenClosed();
    void addSiteRow(const Site& site, SiteStatus status);

    AppState& appState_;
    QMenu* menu_;
    QSystemTrayIcon* tray_ = nullptr;
    bool rebuildScheduled_ = false;
};

}  // namespace qvrn
