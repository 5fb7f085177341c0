#include "window/QuillhavenApp.h"

#include "platform/Paths.h"
#include "runtime/AppState.h"
#include "runtime/Preferences.h"
#include "runtime/RunInPool.h"
#include "window/MainWindow.h"
#include "window/MenuBarView.h"
#include "window/PreferencesView.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

namespace qvrn {

QuillhavenApp::QuillhavenApp(AppState& appState, QObject* parent)
    : QObject(parent),
      appState_(appState),
      menuBar_(std::make_unique<MenuBarView>(appState)),
      preferences_(std::make_shared<Preferences>()) {
    connect(menuBar_.get(), &MenuBarView::openMainWindowRequested, this, &QuillhavenApp::showMainWindow);
    connect(menuBar_.get(), &MenuBarView::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

QuillhavenApp::~QuillhavenApp() = default;

void QuillhavenApp::start() {
    hasTray_ = menuBar_->showTrayIcon();
    QApplication::setQuitOnLastWindowClosed(!hasTray_);
    newMainWindow()->show();
}

MainWindow* QuillhavenApp::newMainWindow() {
    auto* window = new MainWindow(appState_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &MainWindow::newWindowRequested, this, [this] { newMainWindow()->show(); });
    connect(window, &MainWindow::preferencesRequested, this, &QuillhavenApp::showPreferences);
    connect(window, &MainWindow::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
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

void QuillhavenApp::showMainWindow() {
    QList<MainWindow*> live = mainWindows();
    MainWindow* window = nullptr;
    for (MainWindow* candidate : live) {
        if (candidate->isActiveWindow()) window = candidate;
    }
    if (!window && !live.isEmpty()) window = live.back();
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
    }
    preferencesView_->show();
    preferencesView_->raise();
    preferencesView_->activateWindow();
}

void QuillhavenApp::exitWithoutWaiting(AppState& appState, int status) {
    appState.shutDown();
    workPool().waitForDone(1500);
    QSettings().sync();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace qvrn
