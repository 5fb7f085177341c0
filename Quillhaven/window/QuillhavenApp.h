#pragma once

#include "window/PreferencesView.h"
#include "window/StoppingView.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

namespace qvrn {

class AppState;
class MainWindow;
class MenuBarView;
class Preferences;
class QuitConfirmation;
class QuitController;
class SingleInstance;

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
    QuitController& quitController() const { return *quit_; }
    StoppingView* stoppingView() const { return stoppingView_; }
    PreferencesView* preferencesView() const { return preferencesView_; }

    // Shows the application, runs it until it quits (the menu, the tray, the last window or
    // a termination signal: SIGTERM, SIGINT, SIGHUP), removes the instance socket and leaves
    // through exitWithoutWaiting.
    [[noreturn]] void runUntilQuit(SingleInstance& instance);

    // The last step of quitting, once the quit controller has let the operations undo their
    // work: it ends the child processes and remote calls that are left (log streams, WP-CLI
    // commands), gives the work a moment to record what it did, removes the private
    // temporary folder, and leaves without running destructors that would join its threads.
    // Does not return.
    [[noreturn]] static void exitWithoutWaiting(AppState& appState, int status);

protected:
    // Without a tray, closing the last main window is a quit, which may ask first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void askToQuit();
    // The active main window, else the last one (the last visible one when visibleOnly).
    MainWindow* frontWindow(bool visibleOnly) const;
    void showQuitPhase();

    AppState& appState_;
    std::unique_ptr<MenuBarView> menuBar_;
    std::shared_ptr<Preferences> preferences_;
    QList<QPointer<MainWindow>> windows_;
    QPointer<PreferencesView> preferencesView_;
    QuitController* quit_;
    QPointer<QuitConfirmation> quitConfirmation_;
    QPointer<StoppingView> stoppingView_;
    bool hasTray_ = false;
    bool lastWindowQuits_ = false;
};

}  // namespace qvrn
