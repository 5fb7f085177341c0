#pragma once

#include <QObject>

class QMenu;
class QMenuBar;
class QWidget;

namespace qvrn {

class AppState;

// The main window's "Site" and "Help" menus. The Site menu follows the selection and the
// selected site's status; it is rebuilt just after a change, never while one of its own
// actions is still being handled nor while it is open.
class AppCommands : public QObject {
    Q_OBJECT
public:
    AppCommands(AppState& appState, QMenuBar* menuBar);

    QMenu* siteMenu() const { return siteMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }

    // Rebuilds the Site menu now (tests; changes rebuild it on their own).
    void rebuildSiteMenu();

private:
    void scheduleRebuild();
    void rebuildWhenClosed();
    QWidget* window() const;

    AppState& appState_;
    QMenu* siteMenu_;
    QMenu* helpMenu_;
    bool rebuildScheduled_ = false;
};

}  // namespace qvrn
