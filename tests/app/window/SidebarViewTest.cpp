/*
 * Tests the sidebar and the main window over the fixture's AppState with scripted Docker: the
 * empty view and its two sheet buttons, the add menu, a list model that follows store and status
 * changes by inserts and removes rather than resets, tooltips split between the status badge and
 * the row, and selection kept in step with the application's selected site. The last test routes
 * commands across two windows sharing one state: keyboard and menu commands, requests that name no
 * window, one sheet at a time with a later request queued, and onboarding closing the sheet and
 * silencing requests. Sheets are modal dialogs, so each test closes them, and TearDown closes any
 * left behind.
 */
#include "ShellFixture.h"
#include "panels/content/ImportSheet.h"
#include "panels/site/NewSiteSheet.h"
#include "runtime/NotificationBridge.h"
#include "window/AppCommands.h"
#include "window/MainWindow.h"
#include "window/SidebarView.h"
#include "window/SiteListModel.h"
#include "window/SiteRowDelegate.h"

#include <QAbstractItemModelTester>
#include <QHelpEvent>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>

namespace qvrn {
namespace {

using Sheet = SidebarView::Sheet;
using test::waitUntil;

class SidebarViewTest : public test::ShellFixture {
protected:
    // Closes any top-level dialog still open, so a sheet left by a failed assertion does not stay
    // on screen into the next test.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->close();
        }
    }

    // The display text of each row, top to bottom.
    QStringList rowNames(SidebarView& sidebar) {
        QStringList names;
        for (int row = 0; row < sidebar.model()->rowCount(); ++row) {
            names << sidebar.model()->index(row).data().toString();
        }
        return names;
    }
};

TEST_F(SidebarViewTest, EmptyListOffersBothSheetsUntilASiteIsStored) {
    QWidget window;
    // Parented to window, so it is shown and destroyed with it.
    auto* sidebar = new SidebarView(state, &window);
    window.show();
    auto* empty = sidebar->findChild<QWidget*>("noSites");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    const QStringList texts = test::visibleTexts(sidebar);
    EXPECT_TRUE(texts.contains("No Sites"));
    EXPECT_TRUE(texts.contains("Create a new site or import from a WordPress export package."));

    sidebar->findChild<QPushButton*>("emptyCreateSite")->click();
    ASSERT_NE(qobject_cast<NewSiteSheet*>(sidebar->currentSheet()), nullptr);
    EXPECT_EQ(sidebar->currentSheet()->windowModality(), Qt::WindowModal);
    sidebar->currentSheet()->reject();
    // currentSheet clears only after the rejected dialog has finished, so it is polled for before
    // opening the next sheet.
    ASSERT_TRUE(waitUntil([&] { return sidebar->currentSheet() == nullptr; }));

    sidebar->findChild<QPushButton*>("emptyImportPackage")->click();
    ASSERT_NE(qobject_cast<ImportSheet*>(sidebar->currentSheet()), nullptr);
    sidebar->currentSheet()->reject();

    addSite("Blog", 8080);
    // Storing a site reaches the sidebar asynchronously; it then swaps the empty view for the
    // list.
    ASSERT_TRUE(waitUntil([&] { return !empty->isVisible(); }));
    EXPECT_TRUE(sidebar->list()->isVisible());
}

// The menu holds exactly two actions, in this order, each opening its own sheet kind.
TEST_F(SidebarViewTest, AddMenuOpensEachSheet) {
    SidebarView sidebar(state);
    sidebar.show();
    const QList<QAction*> items = sidebar.addButton()->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "New Empty Site");
    EXPECT_EQ(items[1]->text(), "Import from Package...");
    items[1]->trigger();
    EXPECT_EQ(sidebar.openSheetKind(), Sheet::importSite);
    sidebar.currentSheet()->reject();
    // The sheet must be fully closed before the next trigger, or the second request would wait
    // behind it.
    ASSERT_TRUE(waitUntil([&] { return sidebar.openSheetKind() == Sheet::none; }));
    items[0]->trigger();
    EXPECT_EQ(sidebar.openSheetKind(), Sheet::createSite);
}

TEST_F(SidebarViewTest, RowsFollowTheStoreAndStatusesWithoutReset) {
    SidebarView sidebar(state);
    // In Fatal mode the tester aborts on any inconsistent row signal during the inserts and
    // removes below, and the reset spy must stay at zero.
    QAbstractItemModelTester tester(sidebar.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(sidebar.model(), &QAbstractItemModel::modelReset);
    const Site a = addSite("A & B", 8080, WebServer::nginx, PHPVersion::php74);
    const Site b = addSite("Second", 10080);
    ASSERT_TRUE(waitUntil([&] { return sidebar.model()->rowCount() == 2; }));
    const QModelIndex first = sidebar.model()->index(0);
    EXPECT_EQ(first.data().toString(), "A & B");
    // The tooltip escapes the name as HTML, so "A & B" becomes "<p>A &amp; B</p>".
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), "<p>A &amp; B</p>");
    // Subtitle is server, bullet, PHP version: nginx with 7.4 gives "Nginx • PHP 7.4".
    EXPECT_EQ(first.data(SiteListModel::SubtitleRole).toString(), QString::fromUtf8("Nginx \u2022 PHP 7.4"));
    EXPECT_EQ(sidebar.model()->index(1).data(SiteListModel::SubtitleRole).toString(),
              QString::fromUtf8("Apache \u2022 PHP 8.3"));
    // The port shown is the first one passed to Site::make, with a leading colon.
    EXPECT_EQ(sidebar.model()->index(1).data(SiteListModel::PortRole).toString(), ":10080");
    // No status known yet: shown as stopped.
    EXPECT_EQ(first.data(SiteListModel::StatusRole).toInt(), static_cast<int>(SiteStatus::stopped));

    // Selecting Second now lets the last check show the selection following its row when A, above
    // it, is removed.
    state.setSelectedSiteID(b.id);
    state.setSiteStatus(a.id, SiteStatus::starting);
    // Read back at once with no wait: a status change reaches the model synchronously.
    EXPECT_EQ(first.data(SiteListModel::StatusRole).toInt(), static_cast<int>(SiteStatus::starting));

    const Site c = addSite("Third", 11080);
    // Removing A moves Second from row 1 to row 0 and adds Third at the end.
    store->remove(a.id);
    ASSERT_TRUE(waitUntil([&] { return rowNames(sidebar) == QStringList({"Second", "Third"}); }));
    EXPECT_EQ(resets.count(), 0);
    // The selection stayed on its row through the changes.
    ASSERT_EQ(sidebar.list()->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(sidebar.list()->selectionModel()->selectedIndexes().front().data().toString(), "Second");
    (void)c;
}

// A running site is used so the badge tooltip has a status word to show.
TEST_F(SidebarViewTest, TheBadgesTooltipIsTheStatusAndTheRowsIsTheName) {
    const Site site = addSite("A & B", 8080);
    state.setSiteStatus(site.id, SiteStatus::running);
    SidebarView sidebar(state);
    sidebar.resize(260, 300);
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    const QRect row = sidebar.list()->visualRect(sidebar.model()->index(0));
    const auto tooltipAt = [&](QPoint pos) {
        QToolTip::hideText();
        // Tooltips are handled on the viewport, so a help event with both local and global
        // positions is sent straight to it, and QToolTip::text reads the result.
        QHelpEvent event(QEvent::ToolTip, pos, sidebar.list()->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(sidebar.list()->viewport(), &event);
        return QToolTip::text();
    };
    // badgeRect is computed from the row's own rect, so the badge centre lands on the status; the
    // row centre, outside the badge, gives the escaped name.
    EXPECT_EQ(tooltipAt(SiteRowDelegate::badgeRect(row).center()), "Running");
    EXPECT_EQ(tooltipAt(QPoint(row.center().x(), row.center().y())), "<p>A &amp; B</p>");
    QToolTip::hideText();
}

// Selecting a row sets the application's selected site, and clearing it sets nullopt.
TEST_F(SidebarViewTest, ListSelectionIsTheApplicationSelection) {
    const Site a = addSite("A", 8080);
    const Site b = addSite("B", 9080);
    SidebarView sidebar(state);
    sidebar.list()->selectionModel()->select(sidebar.model()->index(1), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(state.selectedSiteID(), b.id);
    sidebar.list()->selectionModel()->clearSelection();
    EXPECT_EQ(state.selectedSiteID(), std::nullopt);

    // A created site is selected before its row arrives; the row is highlighted once it does.
    Site created = Site::make("Created", PHPVersion::php83, WebServer::apache, 7080, 7081, 7082);
    // The store add reaches the list later, while the selection is set at once; the list
    // highlights the row when it arrives.
    store->add(created);
    state.setSelectedSiteID(created.id);
    ASSERT_TRUE(waitUntil([&] { return sidebar.list()->selectionModel()->selectedIndexes().size() == 1; }));
    EXPECT_EQ(sidebar.list()->selectionModel()->selectedIndexes().front().data().toString(), "Created");
    (void)a;
}

// The window's site menu action with exactly this text, or null.
QAction* siteCommand(MainWindow& window, const QString& text) {
    for (QAction* action : window.commands()->siteMenu()->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

TEST_F(SidebarViewTest, MenuCommandsReachTheirOwnWindowOnlyAndNoneBehindOnboarding) {
    MainWindow first(state);
    MainWindow second(state);
    // Docker is marked running before either window shows, so both have sidebars at once, as the
    // next assertion requires.
    checkDocker(true);
    first.show();
    second.show();
    ASSERT_TRUE(first.sidebar() && second.sidebar());

    // The keyboard command of the window in front opens its sheet there, not in the other.
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    // Ctrl+N goes to the active window, here the second.
    QTest::keyClick(&second, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return second.sidebar()->openSheetKind() == Sheet::createSite; }));
    // Handles any queued delivery, so a request wrongly sent to the first window would show before
    // its check.
    QCoreApplication::processEvents();
    EXPECT_EQ(first.sidebar()->openSheetKind(), Sheet::none);
    second.sidebar()->currentSheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return second.sidebar()->openSheetKind() == Sheet::none; }));

    // A request naming no window goes to the active one.
    first.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&first));
    // A request naming no window goes to whichever window is active.
    NotificationBridge::post(NotificationBridge::showImportSite);
    ASSERT_TRUE(waitUntil([&] { return first.sidebar()->openSheetKind() == Sheet::importSite; }));
    first.sidebar()->currentSheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return first.sidebar()->openSheetKind() == Sheet::none; }));

    // A window's own menu acts on that window even when another is in front.
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    // The first window's own menu is triggered while the second is in front; the sheet still opens
    // in the first, parented to it.
    siteCommand(first, "New Site...")->trigger();
    ASSERT_TRUE(waitUntil([&] { return first.sidebar()->openSheetKind() == Sheet::createSite; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(second.sidebar()->openSheetKind(), Sheet::none);
    QDialog* open = first.sidebar()->currentSheet();
    EXPECT_EQ(open->parentWidget(), &first);

    // Asking again leaves the open sheet as it is.
    siteCommand(first, "New Site...")->trigger();
    // Two passes of events give a wrongly queued reopen time to replace the sheet before the
    // comparison.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(first.sidebar()->currentSheet(), open);

    // The import sheet asked for meanwhile opens once the new-site sheet closes.
    siteCommand(first, "Import Package...")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(first.sidebar()->openSheetKind(), Sheet::createSite);
    // Closing the new-site sheet lets the queued import sheet open.
    open->reject();
    ASSERT_TRUE(waitUntil([&] { return first.sidebar()->openSheetKind() == Sheet::importSite; }));

    // The onboarding screen replaces the sidebar and closes its sheet; then nothing listens.
    QPointer<QDialog> importSheet = first.sidebar()->currentSheet();
    // A failing check swaps the sidebar for onboarding at once; its open import sheet closes
    // afterwards, which the QPointer tracks.
    checkDocker(false);
    ASSERT_EQ(first.sidebar(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return importSheet.isNull(); }));
    NotificationBridge::post(NotificationBridge::showImportSite);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Flushes pending deletions, so a dialog from a request wrongly handled after the swap would
    // exist and be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QDialog* dialog : first.findChildren<QDialog*>()) EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
}  // namespace qvrn
