/*
 * Builds the site column and keeps the list's selection and AppState's selected site ID in step
 * both ways. showingSelection_ guards this, so a selection the code sets, or one carried off by
 * removed or moved rows, is not written back as the user's. Model signals also switch between the
 * list and the empty page, and start or stop a 40 ms repaint while any site's status is changing.
 * openSheet() allows one sheet at a time and keeps one request of the other kind until
 * sheetClosed() runs.
 */
#include "window/SidebarView.h"

#include "kit/EmptyStateView.h"
#include "kit/Icons.h"
#include "kit/Theme.h"
#include "panels/content/ImportSheet.h"
#include "panels/site/NewSiteSheet.h"
#include "runtime/AppState.h"
#include "runtime/SiteStatusLook.h"
#include "window/DataFolderBanner.h"
#include "window/InterruptedWorkBanner.h"
#include "window/SiteListModel.h"
#include "window/SiteRowDelegate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvrn {

SidebarView::SidebarView(AppState& appState, QWidget* parent)
    : QWidget(parent), appState_(appState), model_(new SiteListModel(appState, this)) {
    setObjectName("sidebar");

    auto* title = new QLabel("Sites", this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(Theme::font(TextStyle::headline));

    addButton_ = new QToolButton(this);
    addButton_->setObjectName("addSite");
    addButton_->setText("Add");
    addButton_->setToolTip("Add");
    addButton_->setIcon(Icons::symbol("plus"));
    // InstantPopup: a click on the button opens the menu directly.
    addButton_->setPopupMode(QToolButton::InstantPopup);
    addButton_->setAutoRaise(true);
    auto* addMenu = new QMenu(addButton_);
    addMenu->addAction(Icons::symbol("plus"), "New Empty Site", this, [this] { openSheet(Sheet::createSite); });
    addMenu->addAction(Icons::symbol("square.and.arrow.down"), "Import from Package...", this,
                       [this] { openSheet(Sheet::importSite); });
    addButton_->setMenu(addMenu);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 6, 4);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(addButton_);

    // Rows that go or move take the list's selection with them; that is not the user's
    // choice. Connected before the list's own handlers so that these run first.
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { showingSelection_ = true; });
    connect(model_, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { showingSelection_ = true; });

    list_ = new QListView(this);
    list_->setObjectName("siteList");
    list_->setModel(model_);
    list_->setItemDelegate(new SiteRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::NoContextMenu);

    auto* createButton = new QPushButton("Create Site", this);
    createButton->setObjectName("emptyCreateSite");
    Theme::makeProminent(createButton);
    connect(createButton, &QPushButton::clicked, this, [this] { openSheet(Sheet::createSite); });
    auto* importButton = new QPushButton("Import Package", this);
    importButton->setObjectName("emptyImportPackage");
    connect(importButton, &QPushButton::clicked, this, [this] { openSheet(Sheet::importSite); });
    auto* empty = new EmptyStateView("globe.desk", "No Sites",
                                     "Create a new site or import from a WordPress export package.", this);
    empty->setObjectName("noSites");
    empty->setActions({createButton, importButton});
    // Drawn where the list would be, on the list's own background.
    empty->setBackgroundRole(QPalette::Base);
    empty->setAutoFillBackground(true);

    pages_ = new QStackedWidget(this);
    pages_->addWidget(list_);
    // Page 0 is the list and page 1 the empty state; updateEmptyState() picks between them by
    // these indices.
    pages_->addWidget(empty);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(new DataFolderBanner(appState_.siteStore(), this));
    layout->addWidget(new InterruptedWorkBanner(appState_, this));
    layout->addWidget(pages_, 1);

    // A user's click reaches AppState through selectionMoved(); AppState's own changes come back
    // through showSelection().
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarView::selectionMoved);
    connect(&appState_, &AppState::selectedSiteIDChanged, this, &SidebarView::showSelection);
    // A created site is selected before its row arrives; highlight it once it does.
    connect(model_, &QAbstractItemModel::rowsInserted, this, &SidebarView::showSelection);
    // After rows go or move, the stored selection is applied again, which also clears the flag the
    // AboutTo handlers set.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &SidebarView::showSelection);
    connect(model_, &QAbstractItemModel::rowsMoved, this, &SidebarView::showSelection);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &SidebarView::updateEmptyState);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &SidebarView::updateEmptyState);
    // A changed status or a removed row can start or end the pulse.
    connect(model_, &QAbstractItemModel::dataChanged, this, &SidebarView::updatePulse);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &SidebarView::updatePulse);
    connect(&appState_.notifications(), &NotificationBridge::createSiteRequested, this, [this](const QString& target) {
        if (isMeant(target)) openSheet(Sheet::createSite);
    });
    connect(&appState_.notifications(), &NotificationBridge::importSiteRequested, this, [this](const QString& target) {
        if (isMeant(target)) openSheet(Sheet::importSite);
    });

    // While pulsing, the list's viewport is repainted every 40 ms, 25 times a second.
    pulse_.setInterval(40);
    connect(&pulse_, &QTimer::timeout, list_->viewport(), qOverload<>(&QWidget::update));

    // Initial state, since the model may already hold rows before any of its signals fire.
    updateEmptyState();
    showSelection();
    updatePulse();
}

SidebarView::~SidebarView() {
    // Disconnected first, so that a finished signal close() may raise does not reach sheetClosed()
    // on a sidebar being destroyed; WA_DeleteOnClose then lets the sheet delete itself.
    if (!currentSheet_) return;
    currentSheet_->disconnect(this);
    currentSheet_->close();
}

// A sheet opened in a window the user is not looking at would block it unseen.
bool SidebarView::isMeant(const QString& target) const {
    // An empty target goes to whichever window is active; otherwise the target must equal this
    // window's own string from NotificationBridge.
    if (target.isEmpty()) return window()->isActiveWindow();
    return target.toStdString() == NotificationBridge::windowTarget(window());
}

void SidebarView::showSelection() {
    const auto& id = appState_.selectedSiteID();
    // No selected ID, or one whose row is not in the model yet, gives -1 and an empty selection.
    const int row = id ? model_->rowOf(*id) : -1;
    // Set while the selection model is changed here, so selectionMoved() does not echo the change
    // back to AppState.
    showingSelection_ = true;
    if (row < 0) {
        list_->selectionModel()->clearSelection();
    } else {
        const QModelIndex index = model_->index(row);
        // ClearAndSelect makes the row both current and the only selected one.
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        list_->scrollTo(index);
    }
    showingSelection_ = false;
}

void SidebarView::selectionMoved() {
    if (showingSelection_) return;
    const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        appState_.setSelectedSiteID(std::nullopt);
    } else {
        // With single selection the first index is the only one; its SiteIDRole value becomes the
        // selected ID.
        appState_.setSelectedSiteID(selected.front().data(SiteListModel::SiteIDRole).toString().toStdString());
    }
}

void SidebarView::updateEmptyState() { pages_->setCurrentIndex(model_->rowCount() == 0 ? 1 : 0); }

void SidebarView::updatePulse() {
    bool changing = false;
    // Stops at the first row whose status looks changing; an empty model leaves it false.
    for (int row = 0; row < model_->rowCount() && !changing; ++row) {
        const auto status = static_cast<SiteStatus>(model_->index(row).data(SiteListModel::StatusRole).toInt());
        changing = siteStatusLook(status).changing;
    }
    // Started only when idle, since start() on a running timer would restart its interval.
    if (changing && !pulse_.isActive()) pulse_.start();
    if (!changing) pulse_.stop();
}

SidebarView::Sheet SidebarView::openSheetKind() const { return currentSheet_ ? currentKind_ : Sheet::none; }

void SidebarView::openSheet(Sheet sheet) {
    if (sheet == Sheet::none) return;
    if (currentSheet_) {
        // Asking again for the kind already open does nothing; the other kind waits in
        // pendingSheet_, which holds a single request.
        if (currentKind_ != sheet) pendingSheet_ = sheet;
        return;
    }
    QDialog* dialog = nullptr;
    if (sheet == Sheet::createSite) {
        // Parented to the window rather than the sidebar, so the sheet belongs to the whole main
        // window.
        dialog = new NewSiteSheet(appState_, window());
    } else {
        dialog = new ImportSheet(appState_, window());
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The QPointer empties itself if the dialog is deleted, and openSheetKind() then reports none.
    currentSheet_ = dialog;
    currentKind_ = sheet;
    connect(dialog, &QDialog::finished, this, &SidebarView::sheetClosed);
    // open() shows it window-modal and returns at once; the answer arrives through finished.
    dialog->open();
}

void SidebarView::sheetClosed() {
    currentSheet_ = nullptr;
    currentKind_ = Sheet::none;
    // Read and cleared in one step, so a pending request opens at most once.
    const Sheet next = std::exchange(pendingSheet_, Sheet::none);
    // Opened once the closing sheet is gone, so the two never stand over each other.
    if (next != Sheet::none) {
        QMetaObject::invokeMethod(
            this, [this, next] { openSheet(next); }, Qt::QueuedConnection);
    }
}

}  // namespace qvrn
