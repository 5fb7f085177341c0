#include "window/MainWindow.h"

#include "kit/Banner.h"
#include "kit/EmptyStateView.h"
#include "runtime/AppState.h"
#include "window/AppCommands.h"
#include "window/DockerOnboardingView.h"
#include "window/SidebarView.h"
#include "window/SiteDetailView.h"
#include "window/WindowCommands.h"

#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qvrn {

MainWindow::MainWindow(AppState& appState, QWidget* parent)
    : QMainWindow(parent),
      appState_(appState),
      notice_(new Banner(Banner::Kind::error, Banner::Size::regular)),
      faces_(new QStackedWidget) {
    setWindowTitle("Quillhaven");
    setMinimumSize(800, 500);
    resize(1000, 650);
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(notice_);
    column->addWidget(faces_, 1);
    setCentralWidget(central);
    buildMenus();

    connect(&appState_, &AppState::dockerAvailabilityChanged, this, &MainWindow::showFace);
    connect(&appState_, &AppState::selectedSiteIDChanged, this, &MainWindow::showDetail);
    connect(&appState_, &AppState::sitesChanged, this, &MainWindow::showDetail);
    // What no pane is left to show (a deleted site's files, an address nothing opened)
    // stays above everything until dismissed or replaced by a newer notice.
    notice_->setObjectName("windowNotice");
    QPushButton* dismiss = notice_->addButton("Dismiss");
    dismiss->setObjectName("dismissNotice");
    connect(dismiss, &QPushButton::clicked, notice_, [this] { notice_->setMessage(std::nullopt); });
    connect(&appState_, &AppState::noticePosted, notice_,
            [this](const QString& message) { notice_->setMessage(message); });
    showFace();
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("File");
    file->addAction("New Window", this, &MainWindow::newWindowRequested);
    // Desktops without a standard settings key get Ctrl+, as well.
    QAction* settings = file->addAction("Settings...", this, &MainWindow::preferencesRequested);
    settings->setShortcuts(WindowCommands::keys(QKeySequence::Preferences, Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    closeAction_ = WindowCommands::closeWindow(*this);
    quitAction_ = WindowCommands::quit(*this, [this] { emit quitRequested(); });
    file->addActions({closeAction_, quitAction_});
    commands_ = new AppCommands(appState_, menuBar());
}

// A sheet or question blocks its window, menu bar and keys included, so it carries Close
// Window and Quit itself: as keys, and a sheet in a File menu of its own too. It is told
// when it blocks the window, whichever pane opened it, and is whole by then. Closing the
// window closes the sheet with it; the work the sheet started goes on and quitting names it.
bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowBlocked) lendCommands();
    return QMainWindow::event(event);
}

QWidget* MainWindow::ownModal() const {
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* above = modal ? modal->parentWidget() : nullptr; above; above = above->parentWidget()) {
        if (above == this) return modal;
    }
    return nullptr;
}

void MainWindow::lendCommands() {
    auto* sheet = qobject_cast<QDialog*>(ownModal());
    if (!sheet || sheet->actions().contains(quitAction_)) return;
    sheet->addActions({closeAction_, quitAction_});
    // A question is answered, not worked in: it gets the keys but no menu.
    if (qobject_cast<QMessageBox*>(sheet) || !sheet->layout() || sheet->layout()->menuBar()) return;
    WindowCommands::addFileMenu(*sheet, {closeAction_, quitAction_})->setObjectName("sheetMenuBar");
}

// A window that a sheet blocks takes no keys: when it is brought to the front, its sheet
// takes the focus in its place, so that the keys reach the sheet's commands.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    if (QWidget* modal = ownModal()) modal->activateWindow();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (startupTaskRan_) return;
    startupTaskRan_ = true;
    appState_.runStartupTask();
}

// The onboarding screen and the split view are built anew each time they are shown: a
// fresh sidebar has its sheets closed, a fresh onboarding screen is not checking.
void MainWindow::showFace() {
    if (appState_.isDockerAvailable()) {
        if (split_) return;
        delete onboarding_;
        split_ = new QSplitter(Qt::Horizontal, faces_);
        split_->setObjectName("mainSplit");
        split_->setChildrenCollapsible(false);
        sidebar_ = new SidebarView(appState_, split_);
        sidebar_->setMinimumWidth(220);
        detailColumn_ = new QStackedWidget(split_);
        split_->addWidget(sidebar_);
        split_->addWidget(detailColumn_);
        split_->setStretchFactor(0, 0);
        split_->setStretchFactor(1, 1);
        split_->setSizes({260, 740});
        faces_->addWidget(split_);
        faces_->setCurrentWidget(split_);
        showDetail();
    } else {
        if (onboarding_) return;
        delete split_;
        onboarding_ = new DockerOnboardingView(appState_, faces_);
        faces_->addWidget(onboarding_);
        faces_->setCurrentWidget(onboarding_);
    }
    updateTitle();
}

// The window is named after the site its pane shows; "[*]" in a name is text, not the
// unsaved-changes marker, so it goes in doubled.
void MainWindow::updateTitle() {
    const std::optional<Site> site = split_ ? appState_.selectedSite() : std::nullopt;
    setWindowTitle(site ? QString::fromStdString(site->name).replace("[*]", "[*][*]") : QString("Quillhaven"));
}

// A pane serves one site: another site gets a new pane, a newer value of the same site is
// handed to the pane it has.
void MainWindow::showDetail() {
    updateTitle();
    if (!detailColumn_) return;
    const std::optional<Site> site = appState_.selectedSite();
    if (!site) {
        delete detail_;
        if (!noSelection_) {
            noSelection_ = new EmptyStateView("globe", "No Site Selected",
                                              "Select a site from the sidebar or create a new one.", detailColumn_);
            noSelection_->setObjectName("noSiteSelected");
            detailColumn_->addWidget(noSelection_);
        }
        detailColumn_->setCurrentWidget(noSelection_);
        return;
    }
    if (detail_ && detail_->site().id == site->id) {
        if (detail_->site().toJson() != site->toJson()) detail_->setSite(*site);
        return;
    }
    delete detail_;
    detail_ = new SiteDetailView(appState_, *site, detailColumn_);
    detailColumn_->addWidget(detail_);
    detailColumn_->setCurrentWidget(detail_);
}

}  // namespace qvrn
