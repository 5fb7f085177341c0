// A single item and the whole database of one site never move at once: an item written
// while the database is replaced would be lost in the swap, or read from tables about to go.
// Nor do two runs on one site's database, or two writers of its wp-content, in any window:
// each would remove or overwrite what the other has made.
#include "ContentTestWorld.h"
#include "TestPackage.h"
#include "kit/SymbolLabel.h"
#include "panels/content/ContentBrowser.h"
#include "panels/content/ContentBrowserController.h"
#include "panels/content/ContentRowView.h"
#include "panels/content/ImportController.h"
#include "panels/content/ImportSheet.h"
#include "panels/sync/PushPullPanel.h"
#include "panels/sync/SyncOperationController.h"
#include "support/TestFolder.h"
#include "sync/SyncHistoryStore.h"

#include <QCheckBox>
#include <QLabel>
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
        choose(*controller, "db.qvrn.zip", false);
        return controller;
    }
    // A package chosen in `controller`, to be imported into the site: a database, and files
    // of wp-content when asked for.
    void choose(ImportController& controller, const std::string& name, bool withFiles) {
        const auto path = folder.path() / name;
        test::TestPackage package;
        package
            .manifest("https://example.com",
                      withFiles ? R"("includes":{"database":true,"themes":true})" : R"("includes":{"database":true})")
            .database("CREATE TABLE imported (id int);\n");
        if (withFiles) package.file("wp-content/themes/t/style.css", "/* t */");
        package.write(path);
        controller.handleFileSelection(path.string());
        ASSERT_TRUE(waitUntil([&] { return !controller.isReadingPackage(); }));
        controller.setCreateNewSite(false);
        controller.setSelectedSiteID(world.site.id);
    }
    static void setScope(SyncOperationController& sync, bool database, bool uploads) {
        sync.setSyncDatabase(database);
        sync.setSyncThemes(false);
        sync.setSyncPlugins(false);
        sync.setSyncUploads(uploads);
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
    ASSERT_TRUE(sync.waitReason(Operation::pull));
    EXPECT_EQ(sync.waitReason(Operation::pull)->toStdString(), reason);
    EXPECT_FALSE(sync.canStart(Operation::pull));
    EXPECT_FALSE(sync.canStart(Operation::push));
    EXPECT_FALSE(sync.startSync(Operation::pull));
    EXPECT_FALSE(sync.startSync(Operation::push));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), reason);
    EXPECT_FALSE(pull->isEnabled());
    EXPECT_EQ(pull->toolTip().toStdString(), reason);
    // Files alone may go.
    sync.setSyncDatabase(false);
    EXPECT_TRUE(sync.canStart(Operation::pull));
    EXPECT_FALSE(note->isVisible());
    sync.setSyncDatabase(true);

    EXPECT_EQ(import->databaseWait(), reason);
    EXPECT_FALSE(import->canImport());
    import->startImport();
    EXPECT_FALSE(import->isImporting());
    EXPECT_EQ(import->error(), reason);

    settle(items);
    ASSERT_TRUE(waitUntil([&] { return sync.canStart(Operation::pull); }));
    EXPECT_TRUE(waitUntil([&] { return pull->isEnabled() && !note->isVisible(); }));
    EXPECT_EQ(world.sql("SELECT post_title FROM wp_posts WHERE ID = 50"), "Contact\n");
    EXPECT_FALSE(import->canRetryDatabase());
}

// Two windows over one application state: what runs on the site in the first holds back, in
// the second, every run that needs the same database or writes the same wp-content, each
// control greyed with the reason, and frees them when it ends.
TEST_F(ItemsAndDatabaseTest, EveryWindowWaitsWhileTheSitesDatabaseOrFilesAreTakenElsewhere) {
    // The first window's push/pull panel and import sheet.
    auto sync = std::make_shared<SyncOperationController>(world.state, world.site);
    auto import = std::make_shared<ImportController>(world.state);
    choose(*import, "first.qvrn.zip", true);
    // The second window's, opened before any of it ran.
    auto otherSync = std::make_shared<SyncOperationController>(world.state, world.site);
    ImportSheet sheet(world.state);
    ImportController& otherImport = *sheet.controller();
    choose(otherImport, "second.qvrn.zip", true);
    auto* databaseBox = sheet.findChild<QCheckBox*>("databaseBox");
    auto* filesBox = sheet.findChild<QCheckBox*>("filesBox");
    auto* importButton = sheet.findChild<QPushButton*>("importButton");
    auto* importNote = sheet.findChild<QLabel*>("waitNote");
    ASSERT_TRUE(databaseBox && filesBox && importButton && importNote);

    using Reason = std::optional<std::string>;
    // What the second window shows: why the database waits, and why the files do.
    const auto expectWaits = [&](const Reason& database, const Reason& files) {
        const auto text = [](const std::optional<QString>& reason) -> Reason {
            if (!reason) return std::nullopt;
            return reason->toStdString();
        };
        setScope(*otherSync, true, false);
        EXPECT_EQ(text(otherSync->waitReason(Operation::pull)), database);
        EXPECT_EQ(text(otherSync->waitReason(Operation::push)), database);
        EXPECT_EQ(otherSync->canStart(Operation::pull), !database);
        setScope(*otherSync, false, true);
        EXPECT_EQ(text(otherSync->waitReason(Operation::pull)), files);
        // A push of files only reads them.
        EXPECT_TRUE(otherSync->canStart(Operation::push));
        setScope(*otherSync, true, true);
        EXPECT_EQ(text(otherSync->waitReason(Operation::pull)), database ? database : files);

        EXPECT_EQ(otherImport.databaseWait(), database);
        EXPECT_EQ(otherImport.filesWait(), files);
        EXPECT_EQ(databaseBox->isEnabled(), !database);
        EXPECT_EQ(databaseBox->toolTip().toStdString(), database.value_or(""));
        EXPECT_EQ(filesBox->isEnabled(), !files);
        EXPECT_EQ(filesBox->toolTip().toStdString(), files.value_or(""));
        EXPECT_EQ(importButton->isEnabled(), !database && !files);
        EXPECT_EQ(importNote->text().toStdString(), database.value_or(files.value_or("")));
    };

    const std::string database = ": its database can be pushed, pulled or imported once that has finished.";
    const std::string files = ": its wp-content files can be pulled or imported once that has finished.";
    // Each run in the first window is made to fail at once: what matters is what holds while
    // it runs.
    struct Case {
        std::string name;
        std::function<std::function<bool()>()> start;  // starts it; answers whether it still runs
        Reason database;
        Reason files;
    };
    const std::vector<Case> cases{
        {"database pull",
         [&]() -> std::function<bool()> {
             setScope(*sync, true, false);
             world.server.injectFault("/database", test::fault::status(503, "busy"), 1, "GET");
             EXPECT_TRUE(sync->startSync(Operation::pull));
             return [&] { return sync->isRunning(); };
         },
         "A database pull of this site is running" + database, std::nullopt},
        {"database push",
         [&]() -> std::function<bool()> {
             world.env.failDocker("exec-mysql-dump", 2, "mysqldump: Got error\n", 1);
             EXPECT_TRUE(sync->startSync(Operation::push));
             return [&] { return sync->isRunning(); };
         },
         "A database push of this site is running" + database, std::nullopt},
        {"files pull",
         [&]() -> std::function<bool()> {
             setScope(*sync, false, true);
             world.server.injectFault("/manifest", test::fault::status(503, "busy"), -1);
             EXPECT_TRUE(sync->startSync(Operation::pull));
             return [&] { return sync->isRunning(); };
         },
         std::nullopt, "A pull of this site's files is running" + files},
        {"package import",
         [&]() -> std::function<bool()> {
             world.server.clearFaults();
             world.env.failDocker("exec-mysql", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
             import->startImport();
             EXPECT_TRUE(import->isImporting());
             return [&] { return import->isImporting(); };
         },
         "A package is being imported into this site" + database,
         "A package's files are being imported into this site" + files},
    };
    expectWaits(std::nullopt, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto running = c.start();
        expectWaits(c.database, c.files);
        // A press that was already on its way is refused with the reason, never run.
        setScope(*otherSync, true, true);
        EXPECT_FALSE(otherSync->startSync(Operation::pull));
        otherImport.startImport();
        EXPECT_FALSE(otherImport.isImporting());
        EXPECT_EQ(otherImport.error(), c.database ? c.database : c.files);

        ASSERT_TRUE(waitUntil([&] { return !running(); }));
        ASSERT_TRUE(waitUntil([&] { return importButton->isEnabled(); }));
        expectWaits(std::nullopt, std::nullopt);
    }

    // Once the import has ended, the pull the second window waited with runs: it asks the
    // remote for its database (which is made to refuse, to keep the test short).
    world.server.clearRequests();
    world.server.injectFault("/database", test::fault::status(503, "busy"), 1, "GET");
    setScope(*otherSync, true, false);
    ASSERT_TRUE(otherSync->startSync(Operation::pull));
    ASSERT_TRUE(waitUntil([&] { return !otherSync->isRunning(); }));
    EXPECT_EQ(world.server.requestsTo("/database").size(), 1u);
}

}  // namespace
}  // namespace qvrn
