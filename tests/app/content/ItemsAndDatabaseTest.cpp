// A single item and the whole database of one site never move at once: an item written
// while the database is replaced would be lost in the swap, or read from tables about to go.
#include "ContentTestWorld.h"
#include "TestPackage.h"
#include "kit/SymbolLabel.h"
#include "panels/content/ContentBrowser.h"
#include "panels/content/ContentBrowserController.h"
#include "panels/content/ContentRowView.h"
#include "panels/content/ImportController.h"
#include "panels/sync/PushPullPanel.h"
#include "panels/sync/SyncOperationController.h"
#include "support/TestFolder.h"
#include "sync/SyncHistoryStore.h"

#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

namespace qvrn {
namespace {

using test::waitUntil;
using Operation = SyncOperationController::Operation;

class ItemsAndDatabaseTest : public ::testing::Test {
protected:
    ItemsAndDatabaseTest() {
        world.state.setSiteStatus(world.site.id, SiteStatus::running);
        world.server.setContentItems(nlohmann::json::array(
            {test::ContentTestWorld::remoteItem(50, "page", "Contact", "contact", "2023-06-01 10:00:00")}));
    }

    ContentRowView* rowView(ContentBrowser& browser, std::int64_t id) {
        for (auto* view : browser.rowViews()) {
            if (view->row().id == id) return view;
        }
        return nullptr;
    }
    void settle(ContentBrowserController& controller) {
        ASSERT_TRUE(waitUntil([&] { return !controller.isLoading() && !controller.busyItemID(); }));
    }
    // A package of a database only, chosen in a fresh import controller.
    std::shared_ptr<ImportController> importOfADatabase() {
        auto controller = std::make_shared<ImportController>(world.state);
        const auto path = folder.path() / "db.qvrn.zip";
        test::TestPackage()
            .manifest("https://example.com", R"("includes":{"database":true})")
            .database("CREATE TABLE imported (id int);\n")
            .write(path);
        controller->handleFileSelection(path.string());
        EXPECT_TRUE(waitUntil([&] { return !controller->isReadingPackage(); }));
        controller->setCreateNewSite(false);
        controller->setSelectedSiteID(world.site.id);
        return controller;
    }
    std::size_t itemEntries() {
        std::size_t count = 0;
        for (const auto& entry : SyncHistoryStore::shared().entries(world.site)) {
            count += entry.kind == SyncOperationKind::contentPull || entry.kind == SyncOperationKind::contentPush;
        }
        return count;
    }

    test::ContentTestWorld world;
    test::TestFolder folder{"items-and-database"};
};

TEST_F(ItemsAndDatabaseTest, ItemsWaitWhileTheSitesDatabaseIsPulledPushedOrImported) {
    ContentBrowser browser(world.state, world.site);
    browser.resize(900, 600);
    browser.show();
    ContentBrowserController& items = *browser.controller();
    settle(items);
    ContentRowView* contact = rowView(browser, 50);
    ASSERT_TRUE(contact);
    auto* waitLine = browser.findChild<SymbolLabel*>("waitLine");
    ASSERT_TRUE(waitLine);
    EXPECT_FALSE(waitLine->isVisible());
    // Another site's database is no matter of this one's items.
    RunningOperations::Operation elsewhere{RunningOperations::Kind::pull, "another-site", "Another", {}, {}};
    elsewhere.database = true;
    const auto ticket = world.state.operations().begin(elsewhere);
    EXPECT_FALSE(items.waitReason());

    // Each database operation is made to fail at once: what matters is what holds while it runs.
    struct Case {
        std::string name;
        std::function<std::function<bool()>()> start;  // starts it; answers whether it still runs
        std::string reason;
    };
    auto sync = SyncOperationController::create(world.state, world.site);
    sync->setSyncThemes(false);
    sync->setSyncPlugins(false);
    sync->setSyncUploads(false);
    std::shared_ptr<ImportController> import;
    const std::string after = ": pages and posts can be pushed or pulled again once it has finished.";
    const std::vector<Case> cases{
        {"pull",
         [&]() -> std::function<bool()> {
             world.server.injectFault("/database", test::fault::status(503, "busy"), 1, "GET");
             EXPECT_TRUE(sync->startSync(Operation::pull));
             return [&] { return sync->isRunning(); };
         },
         "The site's database is being pulled from the remote" + after},
        {"push",
         [&]() -> std::function<bool()> {
             world.env.failDocker("exec-mysql-dump", 2, "mysqldump: Got error\n", 1);
             EXPECT_TRUE(sync->startSync(Operation::push));
             return [&] { return sync->isRunning(); };
         },
         "The site's database is being pushed to the remote" + after},
        {"import",
         [&]() -> std::function<bool()> {
             import = importOfADatabase();
             world.env.failDocker("exec-mysql", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
             import->startImport();
             EXPECT_TRUE(import->isImporting());
             return [&] { return import->isImporting(); };
         },
         "A package is being imported into the site" + after},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto running = c.start();
        EXPECT_EQ(items.waitReason(), c.reason);
        EXPECT_FALSE(items.startPull(*items.row(50)));
        EXPECT_FALSE(items.busyItemID());
        EXPECT_TRUE(waitLine->isVisible());
        EXPECT_EQ(waitLine->text().toStdString(), c.reason);
        EXPECT_FALSE(contact->pullButton()->isEnabled());
        EXPECT_EQ(contact->pullButton()->toolTip().toStdString(), c.reason);
        EXPECT_EQ(contact->pullButton()->accessibleDescription().toStdString(), c.reason);

        ASSERT_TRUE(waitUntil([&] { return !running(); }));
        ASSERT_TRUE(waitUntil([&] { return !items.waitReason(); }));
        settle(items);
        contact = rowView(browser, 50);
        ASSERT_TRUE(contact);
        EXPECT_TRUE(contact->pullButton()->isEnabled());
        EXPECT_EQ(contact->pullButton()->toolTip(), "Pull: create locally from remote");
        EXPECT_FALSE(waitLine->isVisible());
    }
    EXPECT_EQ(itemEntries(), 0u);
    EXPECT_EQ(world.sql("SELECT COUNT(*) FROM wp_posts WHERE ID = 50"), "0\n");

    // A push of files alone leaves the database as it is: items go on moving.
    sync->setSyncDatabase(false);
    sync->setSyncUploads(true);
    world.server.injectFault("/manifest", test::fault::status(503, "busy"), -1);
    ASSERT_TRUE(sync->startSync(Operation::push));
    EXPECT_FALSE(items.waitReason());
    ASSERT_TRUE(items.startPull(*items.row(50)));
    settle(items);
    ASSERT_TRUE(waitUntil([&] { return !sync->isRunning(); }));
    EXPECT_EQ(world.sql("SELECT post_title FROM wp_posts WHERE ID = 50"), "Contact\n");
    EXPECT_EQ(itemEntries(), 1u);
}

TEST_F(ItemsAndDatabaseTest, TheDatabaseWaitsWhileAnItemOfTheSiteMoves) {
    ContentBrowserController items(world.state, world.site);
    items.appear();
    settle(items);
    PushPullPanel panel(world.state, world.site);
    SyncOperationController& sync = *panel.controller();
    auto* note = panel.findChild<SymbolLabel*>("waitNote");
    auto* pull = panel.findChild<QPushButton*>("pullButton");
    ASSERT_TRUE(note && pull);
    panel.show();
    EXPECT_FALSE(note->isVisible());
    const auto import = importOfADatabase();

    ASSERT_TRUE(items.startPull(*items.row(50)));
    const std::string reason =
        "A page or post of \"Demo\" is being pushed or pulled: the database can be pushed, "
        "pulled or imported once that has finished.";
    ASSERT_TRUE(sync.waitReason());
    EXPECT_EQ(sync.waitReason()->toStdString(), reason);
    EXPECT_FALSE(sync.canStart());
    EXPECT_FALSE(sync.startSync(Operation::pull));
    EXPECT_FALSE(sync.startSync(Operation::push));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), reason);
    EXPECT_FALSE(pull->isEnabled());
    EXPECT_EQ(pull->toolTip().toStdString(), reason);
    // Files alone may go.
    sync.setSyncDatabase(false);
    EXPECT_TRUE(sync.canStart());
    EXPECT_FALSE(note->isVisible());
    sync.setSyncDatabase(true);

    import->startImport();
    EXPECT_FALSE(import->isImporting());
    EXPECT_EQ(import->error(), reason);

    settle(items);
    ASSERT_TRUE(waitUntil([&] { return sync.canStart(); }));
    EXPECT_TRUE(waitUntil([&] { return pull->isEnabled() && !note->isVisible(); }));
    EXPECT_EQ(world.sql("SELECT post_title FROM wp_posts WHERE ID = 50"), "Contact\n");
    EXPECT_FALSE(import->canRetryDatabase());
}

}  // namespace
}  // namespace qvrn
