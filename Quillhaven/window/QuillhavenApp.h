#pragma once

#include "window/PreferencesView.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

namespace qvrn {

class AppState;
class MainWindow;
class MenuBarView;
class Preferences;

// The application's scenes around the one AppState: any number of main windows, the tray
// menu and the settings window.
class QuillhavenApp : public QObject {
    Q_OBJECT
public:
    explicit QuillhavenApp(AppState& appState, QObject* parent = nullptr);
    ~QuillhavenApp() override;

    // Shows the first main window and the tray icon. Without a tray, closing the last main
    // window quits, so the process is never left running out of reach.
    void start();

    MainWindow* newMainWindow();
    // Raises the front main window, or makes one when every window was closed.
    void showMainWindow();
    void showPreferences();

    QList<MainWindow*> mainWindows() const;
    MenuBarView* menuBar() const { return menuBar_.get(); }
    bool hasTrayIcon() const { return hasTray_; }

    // Quitting never waits for work in flight: it cancels child processes and remote calls,
    // gives the work a moment to record what it did, and leaves without running destructors
    // that would join its threads. Does not return.
    [[noreturn]] static void exitWithoutWaiting(AppState& appState, int status);

private:
    AppState& appState_;
    std::unique_ptr<MenuBarView> menuBar_;
    std::shared_ptr<Preferences> preferences_;
    QList<QPointer<MainWindow>> windows_;
    QPointer<PreferencesView> preferencesView_;
    bool hasTray_ = false;
};

}  // namespace qvrn
