#include "window/QuillhavenApp.h"

#include "platform/Paths.h"
#include "platform/TempFiles.h"
#include "runtime/AppState.h"
#include "runtime/Preferences.h"
#include "runtime/RunInPool.h"
#include "runtime/TerminationSignals.h"
#include "window/MainWindow.h"
#include "window/MenuBarView.h"
#include "window/PreferencesView.h"
#include "window/QuitConfirmation.h"
#include "window/QuitController.h"
#include "window/SingleInstance.h"
#include "window/StoppingView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qvrn {

QuillhavenApp::QuillhavenApp(AppState& appState, QObject* parent)
    : QObject(parent),
      appState_(appState),
      menuBar_(std::make_unique<MenuBarView>(appState)),
      preferences_(std::make_shared<Preferences>()),
      quit_(new QuitController(appState, this)) {
    connect(menuBar_.get(), &MenuBarView::openMainWindowRequested, this, &QuillhavenApp::showMainWindow);
    connect(menuBar_.get(), &MenuBarView::quitRequested, quit_, &QuitController::requestQuit, Qt::QueuedConnection);
    connect(quit_, &QuitController::confirmationRequested, this, &QuillhavenApp::askToQuit);
    connect(quit_, &QuitController::phaseChanged, this, &QuillhavenApp::showQuitPhase);
    connect(quit_, &QuitController::descriptionsChanged, this, [this] {
        if (quitConfirmation_) quitConfirmation_->setRunning(quit_->runningDescriptions(), quit_->runningStages());
        if (stoppingView_) stoppingView_->refresh();
    });
}

QuillhavenApp::~QuillhavenApp() = default;

void QuillhavenApp::start() {
    hasTray_ = menuBar_->showTrayIcon();
    // Quitting goes through the quit controller, which may ask first (see eventFilter).
    QApplication::setQuitOnLastWindowClosed(false);
    lastWindowQuits_ = !hasTray_;
    appState_.findInterruptedWork();
    newMainWindow()->show();
}

MainWindow* QuillhavenApp::newMainWindow() {
    auto* window = new MainWindow(appState_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &MainWindow::newWindowRequested, this, [this] { newMainWindow()->show(); });
    connect(window, &MainWindow::preferencesRequested, this, &QuillhavenApp::showPreferences);
    connect(window, &MainWindow::quitRequested, quit_, &QuitController::requestQuit, Qt::QueuedConnection);
    window->installEventFilter(this);
    windows_.removeAll(nullptr);
    windows_.append(window);
    return window;
}

QList<MainWindow*> QuillhavenApp::mainWindows() const {
    QList<MainWindow*> live;
    for (const auto& window : windows_) {
        if (window) live.append(window);
    }
    return live;
}

MainWindow* QuillhavenApp::frontWindow(bool visibleOnly) const {
    MainWindow* front = nullptr;
    for (MainWindow* window : mainWindows()) {
        if (window->isActiveWindow()) return window;
        if (!visibleOnly || window->isVisible()) front = window;
    }
    return front;
}

void QuillhavenApp::showMainWindow() {
    // The windows wait disabled behind the stopping view, which stays in front.
    if (stoppingView_) {
        stoppingView_->show();
        stoppingView_->raise();
        stoppingView_->activateWindow();
        return;
    }
    MainWindow* window = frontWindow(false);
    if (!window) window = newMainWindow();
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void QuillhavenApp::showPreferences() {
    if (!preferencesView_) {
        const Paths paths = Paths::current();
        const QString home = QString::fromStdString(paths.home().string());
        preferencesView_ = new PreferencesView(
            preferences_, PreferencesView::displayPath(QString::fromStdString(paths.sitesRoot().string()), home),
            PreferencesView::displayPath(QString::fromStdString(paths.dataFolder().string()), home));
        preferencesView_->setAttribute(Qt::WA_DeleteOnClose);
        connect(preferencesView_, &PreferencesView::quitRequested, quit_, &QuitController::requestQuit,
                Qt::QueuedConnection);
    }
    preferencesView_->show();
    preferencesView_->raise();
    preferencesView_->activateWindow();
}

bool QuillhavenApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close) return false;
    // While stopping every window stays until the application leaves.
    if (quit_->phase() == QuitController::Phase::stopping && !quit_->hasLeft()) {
        event->ignore();
        return true;
    }
    if (!lastWindowQuits_) return false;
    const QList<MainWindow*> live = mainWindows();
    const bool last = std::none_of(live.begin(), live.end(),
                                   [watched](MainWindow* window) { return window != watched && window->isVisible(); });
    if (!last) return false;
    // The window stays while the quit asks or stops, so the application stays in reach.
    event->ignore();
    quit_->requestQuit();
    return true;
}

void QuillhavenApp::askToQuit() {
    // Over an open sheet, which blocks its window, the question goes over the sheet; asked
    // from the preferences, over them.
    QWidget* over = QApplication::activeModalWidget();
    if (!over && preferencesView_ && preferencesView_->isActiveWindow()) over = preferencesView_;
    auto* box =
        new QuitConfirmation(quit_->runningDescriptions(), quit_->runningStages(), over ? over : frontWindow(true));
    connect(box, &QuitConfirmation::answered, quit_, [this](bool quit) { quit ? quit_->confirm() : quit_->dismiss(); });
    // The sheet may close under the question (its work ended, an import succeeded) and take
    // it along unanswered: the question is asked again over what is left, so a quit never
    // waits on a question nobody can see.
    connect(
        box, &QObject::destroyed, quit_,
        [this] {
            if (!quitConfirmation_ && quit_->phase() == QuitController::Phase::confirming) askToQuit();
        },
        Qt::QueuedConnection);
    quitConfirmation_ = box;
    box->open();
}

void QuillhavenApp::showQuitPhase() {
    if (quit_->phase() != QuitController::Phase::stopping) return;
    // A signal may stop the application while the question is open.
    if (quitConfirmation_) quitConfirmation_->close();
    for (MainWindow* window : mainWindows()) window->setEnabled(false);
    if (!stoppingView_) {
        stoppingView_ = new StoppingView(*quit_);
        stoppingView_->setAttribute(Qt::WA_DeleteOnClose);
    }
    stoppingView_->show();
    stoppingView_->raise();
}

void QuillhavenApp::runUntilQuit(SingleInstance& instance) {
    connect(&instance, &SingleInstance::raiseRequested, this, &QuillhavenApp::showMainWindow);
    // A later start while stopping waits for this process to end, then starts.
    connect(quit_, &QuitController::phaseChanged, &instance,
            [this, &instance] { instance.setStopping(quit_->phase() == QuitController::Phase::stopping); });
    // Logout, `kill` and Ctrl+C stop the work as a confirmed quit does.
    TerminationSignals terminations;
    connect(&terminations, &TerminationSignals::received, quit_, &QuitController::stopNow);
    start();
    const int status = QApplication::exec();
    instance.close();
    exitWithoutWaiting(appState_, status);
}

void QuillhavenApp::exitWithoutWaiting(AppState& appState, int status) {
    appState.shutDown();
    workPool().waitForDone(1500);
    removePrivateTempFolder();
    QSettings().sync();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace qvrn
