/*
 * Tests MainWindow over the shared-state fixture. It shows onboarding until a Docker check
 * succeeds and then the split of sidebar and detail. It keeps one detail pane per selected site,
 * titles itself after the selection and shows notices in a banner. It builds File, Site and Help
 * menus. A test without the fixture checks the banner shown when an unreadable site list was set
 * aside.
 */
#include "ShellFixture.h"
#include "kit/Banner.h"
#include "kit/EmptyStateView.h"
#include "window/AppCommands.h"
#include "window/MainWindow.h"
#include "window/SidebarView.h"
#include "window/SiteDetailView.h"

#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QWindow>

namespace qvrn {
namespace {

using test::visibleTexts;
using test::waitUntil;

class MainWindowTest : public test::ShellFixture {};

TEST_F(MainWindowTest, ShowsOnboardingUntilACheckSucceedsThenTheSplitView) {
    docker.setRunning(true);
    MainWindow window(state);
    EXPECT_EQ(window.windowTitle(), "Quillhaven");
    EXPECT_EQ(window.minimumSize(), QSize(800, 500));
    // Before the first check ends the onboarding screen stands, even with Docker running.
    ASSERT_NE(window.onboarding(), nullptr);
    EXPECT_EQ(window.sidebar(), nullptr);

    // Showing the window for the first time runs the start-up task, whose check replaces
    // onboarding with the split view.
    window.show();  // runs the start-up task
    ASSERT_TRUE(waitUntil([&] { return window.sidebar() != nullptr; }));
    EXPECT_EQ(window.onboarding(), nullptr);
    EXPECT_TRUE(visibleTexts(&window).contains("No Site Selected"));
    EXPECT_TRUE(visibleTexts(&window).contains("Select a site from the sidebar or create a new one."));

    // Docker going away again (another window's check) brings back a fresh onboarding screen.
    checkDocker(false);
    ASSERT_NE(window.onboarding(), nullptr);
    EXPECT_FALSE(window.onboarding()->isChecking());
    EXPECT_EQ(window.sidebar(), nullptr);
}

TEST_F(MainWindowTest, DetailPaneIsBuiltAnewPerSiteAndKeptForANewerValue) {
    const Site blog = addSite("Blog", 8080);
    const Site shop = addSite("Shop", 9080);
    MainWindow window(state);
    // A successful check builds the split view even though the window was never shown.
    checkDocker(true);
    ASSERT_NE(window.sidebar(), nullptr);
    EXPECT_EQ(window.detail(), nullptr);

    state.setSelectedSiteID(blog.id);
    ASSERT_NE(window.detail(), nullptr);
    SiteDetailView* first = window.detail();
    EXPECT_EQ(first->site().id, blog.id);

    Site renamed = blog;
    renamed.remoteSyncConfig = RemoteSyncConfig{"https://example.org", "https://example.org", {}};
    // Updating the selected site gives the pane the newer value without replacing it, so the
    // pointer stays the same.
    store->update(renamed);
    ASSERT_TRUE(waitUntil([&] { return window.detail()->site().remoteSyncConfig.has_value(); }));
    EXPECT_EQ(window.detail(), first);  // the same pane, with the newer value

    state.setSelectedSiteID(shop.id);
    ASSERT_NE(window.detail(), nullptr);
    EXPECT_EQ(window.detail()->site().id, shop.id);

    // A selection whose site is gone shows the empty state.
    store->remove(shop.id);
    ASSERT_TRUE(waitUntil([&] { return window.detail() == nullptr; }));
    EXPECT_TRUE(visibleTexts(&window).contains("No Site Selected"));
}

TEST_F(MainWindowTest, TheWindowIsNamedAfterTheSelectedSite) {
    const Site blog = addSite("Blog", 8080);
    // Qt's setWindowTitle reads "[*]" as the window-modified placeholder; this name checks that
    // the marker reaches the window handle literally.
    const Site marked = addSite("Draft [*] notes", 9080);
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.sidebar() != nullptr; }));
    EXPECT_EQ(window.windowHandle()->title(), "Quillhaven");

    state.setSelectedSiteID(blog.id);
    EXPECT_EQ(window.windowHandle()->title(), "Blog");
    state.setSelectedSiteID(marked.id);
    EXPECT_EQ(window.windowHandle()->title(), "Draft [*] notes");  // not taken for the modified marker
    state.setSelectedSiteID(std::nullopt);
    EXPECT_EQ(window.windowHandle()->title(), "Quillhaven");
}

TEST_F(MainWindowTest, NoticesShowInTheWindowUntilDismissed) {
    // The opener reports that nothing was opened, which is what makes the window post a notice.
    state.setUrlOpener([](const QUrl&) { return false; });
    docker.setRunning(false);
    MainWindow window(state);
    window.show();
    // With Docker stopped, onboarding stays after the first check; the wait lets that check end
    // before the Download button is used.
    ASSERT_TRUE(waitUntil([&] { return window.onboarding() && !window.onboarding()->isChecking(); }));
    Banner* notice = window.noticeBanner();
    EXPECT_TRUE(notice->isHidden());

    window.findChild<QPushButton*>("downloadDocker")->click();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith("No web browser opened https://")) << notice->text().toStdString();
    EXPECT_EQ(notice->textLabel()->textFormat(), Qt::PlainText);

    notice->findChild<QPushButton*>("dismissNotice")->click();
    EXPECT_TRUE(notice->isHidden());
    // The first Help action also fails to open its address, and its notice shows the dismissed
    // banner again.
    window.commands()->helpMenu()->actions().front()->trigger();
    EXPECT_TRUE(notice->isVisible());
}

TEST_F(MainWindowTest, EachWindowRunsItsStartupTaskOnceAndOneLoopServesAll) {
    addSite("Blog", 8080);
    // A long interval keeps the loop from adding passes, so each lifecycle call comes from a
    // start-up task.
    state.setStatusLoopInterval(std::chrono::milliseconds(60'000));
    std::vector<std::unique_ptr<MainWindow>> windows;
    for (int i = 0; i < 3; ++i) {
        windows.push_back(std::make_unique<MainWindow>(state));
        windows.back()->show();
        windows.back()->hide();
        // The hide and second show must not run the task again, so three windows give three
        // lifecycle calls and three Docker checks.
        windows.back()->show();  // showing again is not appearing anew
    }
    ASSERT_TRUE(waitUntil([&] { return state.isStatusLoopRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return lifecycle->calls().size() == 3; }));
    EXPECT_EQ(docker.checks, 3);
}

TEST_F(MainWindowTest, MenuBarHoldsFileSiteAndHelp) {
    MainWindow window(state);
    QStringList titles;
    for (QAction* action : window.menuBar()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"File", "Site", "Help"}));
    QMenu* file = window.menuBar()->actions().front()->menu();
    QAction* settings = nullptr;
    for (QAction* action : file->actions()) {
        if (action->text() == "Settings...") settings = action;
    }
    ASSERT_NE(settings, nullptr);
    // Settings is matched by its text in the File menu and must carry Ctrl+Comma among its
    // shortcuts.
    EXPECT_TRUE(settings->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Comma)));
}

TEST(MainWindowDataFolder, ABannerNamesTheSetAsideSiteList) {
    test::TestFolder folder("banner");
    // Invalid JSON makes the store set the site list aside, which the assertion below confirms
    // before the window is built.
    folder.write("sites.json", "{ not json");
    auto store = std::make_shared<SiteStore>(folder.path());
    ASSERT_TRUE(store->setAsidePath().has_value());
    auto docker = std::make_shared<test::ScriptedDocker>();
    AppState state(store, std::make_shared<test::ScriptedLifecycle>(*docker), docker);
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.sidebar() != nullptr; }));
    auto* banner = window.findChild<QWidget*>("dataFolderBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisibleTo(&window));
    const auto* message = window.findChild<QLabel*>("dataFolderMessage");
    EXPECT_TRUE(message->text().contains(QString::fromStdString(store->setAsidePath()->string())));
    // The message names the set-aside path as plain text.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, NoBannerWhenTheDataFolderIsFine) {
    MainWindow window(state);
    checkDocker(true);
    auto* banner = window.findChild<QWidget*>("dataFolderBanner");
    // The banner always exists in the window; it is only hidden when there is nothing to report.
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisibleTo(&window));
}

}  // namespace
}  // namespace qvrn
