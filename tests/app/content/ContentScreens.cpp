// Pictures of the content views with realistic data, for people to look at. Disabled in
// normal runs; scripts/lib/screens-content.sh runs them with QVRN_SCREENSHOT_DIR set.
#include "ContentTestWorld.h"
#include "TestPackage.h"
#include "panels/content/ContentBrowser.h"
#include "panels/content/ContentBrowserController.h"
#include "panels/content/DriftReportController.h"
#include "panels/content/DriftReportView.h"
#include "panels/content/ImportController.h"
#include "panels/content/ImportSheet.h"
#include "panels/sync/PushPullPanel.h"
#include "panels/sync/SyncOperationController.h"
#include "platform/AtomicFile.h"
#include "support/TestFolder.h"

#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::ContentTestWorld;
using test::waitUntil;

// Read on every save, so pictures go straight into whatever folder QVRN_SCREENSHOT_DIR names when
// the test runs.
QString screensFolder() { return qEnvironmentVariable("QVRN_SCREENSHOT_DIR"); }

// Lays a panel out at the width of a detail pane and the height it asks for.
void fit(QWidget& widget) {
    // Events are handled before the size hint is read, so pending layout and content changes count
    // in it, and again after the resize so the new size is laid out before the grab.
    QCoreApplication::processEvents();
    // 680 px is the detail pane's width; the height is whatever the widget asks for at that width,
    // so the picture shows all of its content.
    widget.resize(680, widget.sizeHint().height());
    QCoreApplication::processEvents();
}

void save(QWidget& widget, const QString& name) {
    // Spins the event loop for about 120 ms rather than sleeping, so queued repaints run before
    // the grab.
    QTest::qWait(120);  // lets the coalesced progress repaint land
    // The grab renders the widget into a pixmap, saved as PNG after the file name's suffix; a
    // failed ASSERT here ends only this helper, and the test goes on to its next picture.
    ASSERT_TRUE(widget.grab().save(screensFolder() + "/" + name));
}

TEST(ContentScreens, DISABLED_ContentBrowser) {
    ContentTestWorld world(RemoteEnvironment::staging);
    // The site counts as running for the first picture; it is switched to stopped later, with the
    // same rows, for the second.
    world.state.setSiteStatus(world.site.id, SiteStatus::running);
    // Lengthens the local title of post 2 so the picture shows how a row cuts a long title.
    world.sql(
        "UPDATE wp_posts SET post_title = 'A very long draft title that goes on and on to show how a row "
        "cuts it' WHERE ID = 2");
    // Items 1 and 2 share IDs with local posts, one of which was just retitled; item 40 exists
    // only on the remote and is the one pulled below.
    world.server.setContentItems(nlohmann::json::array({
        ContentTestWorld::remoteItem(1, "post", "Hello", "hello-world", "2024-01-12 09:00:00"),
        ContentTestWorld::remoteItem(2, "post", "Draft", "another-slug", "2024-02-01 08:00:00"),
        ContentTestWorld::remoteItem(40, "post", "Written on the remote", "remote-news", "2025-06-01 08:00:00"),
    }));
    ContentBrowser browser(world.state, world.site);
    browser.resize(680, 480);
    browser.show();
    // The first load must finish before the type changes, so the two loads never overlap.
    ASSERT_TRUE(waitUntil([&] { return browser.controller()->hasLoaded() && !browser.controller()->isLoading(); }));
    browser.controller()->setSelectedType("post");
    // Selecting the post type starts a new load; the picture waits until it has ended with three
    // rows.
    ASSERT_TRUE(waitUntil([&] { return !browser.controller()->isLoading() && browser.rowViews().size() == 3; }));
    // Dereferences the row for item 40, which the wait above made sure is shown.
    browser.controller()->startPull(*browser.controller()->row(40));
    // An empty busy item means the pull has ended, so the picture shows the row after it.
    ASSERT_TRUE(waitUntil([&] { return !browser.controller()->busyItemID(); }));
    fit(browser);
    save(browser, "content-browser.png");

    // Only the site's status changes, without a new load, so the second picture shows the same
    // rows on a stopped site.
    world.state.setSiteStatus(world.site.id, SiteStatus::stopped);
    fit(browser);
    save(browser, "content-browser-stopped.png");
}

// A local database without a posts table: the remote's items beside the local error, then
// a remote that lists none.
TEST(ContentScreens, DISABLED_ContentBrowserLocalListingFailed) {
    ContentTestWorld world(RemoteEnvironment::staging);
    world.state.setSiteStatus(world.site.id, SiteStatus::running);
    // With the posts table renamed, the local listing fails while the remote still answers.
    world.sql("RENAME TABLE wp_posts TO wp_entries;");
    nlohmann::json remote = nlohmann::json::array();
    // Five remote items, IDs 1 to 5, titled "Remote post 1" to "Remote post 5".
    for (int id = 1; id <= 5; ++id) {
        remote.push_back(ContentTestWorld::remoteItem(id, "post", "Remote post " + std::to_string(id),
                                                      "remote-post-" + std::to_string(id), "2025-06-01 08:00:00"));
    }
    world.server.setContentItems(remote);
    ContentBrowser browser(world.state, world.site);
    browser.resize(680, 480);
    browser.show();
    ASSERT_TRUE(waitUntil([&] { return browser.controller()->hasLoaded() && !browser.controller()->isLoading(); }));
    browser.controller()->setSelectedType("post");
    // All five remote rows appear even though the local listing failed.
    ASSERT_TRUE(waitUntil([&] { return !browser.controller()->isLoading() && browser.rowViews().size() == 5; }));
    fit(browser);
    save(browser, "content-browser-local-failed.png");

    // The fake server now lists nothing, and the explicit reload makes the browser ask again; the
    // wait ends once no row is left.
    world.server.setContentItems(nlohmann::json::array());
    browser.controller()->loadItems();
    ASSERT_TRUE(waitUntil([&] { return !browser.controller()->isLoading() && browser.rowViews().empty(); }));
    fit(browser);
    save(browser, "content-browser-local-failed-remote-empty.png");
}

// The browser while the site's database is pulled, and the push/pull panel while an item moves.
TEST(ContentScreens, DISABLED_ItemsAndDatabaseWaitForEachOther) {
    ContentTestWorld world(RemoteEnvironment::staging);
    world.state.setSiteStatus(world.site.id, SiteStatus::running);
    world.server.setContentItems(
        nlohmann::json::array({ContentTestWorld::remoteItem(20, "page", "Contact", "contact", "2024-03-01 07:00:00")}));
    ContentBrowser browser(world.state, world.site);
    browser.resize(680, 480);
    browser.show();
    ASSERT_TRUE(waitUntil([&] { return browser.controller()->hasLoaded() && !browser.controller()->isLoading(); }));
    // Made on the same state and site as the browser, so the browser sees the database pull it
    // starts.
    auto sync = SyncOperationController::create(world.state, world.site);
    // Holds back one GET of /database for 2.5 s, so the pull is still running when the picture is
    // taken.
    world.server.injectFault("/database", test::fault::delay(std::chrono::milliseconds(2500)), 1, "GET");
    ASSERT_TRUE(sync->startSync(SyncOperationController::Operation::pull));
    fit(browser);
    save(browser, "content-browser-database-pull.png");
    // Waits for the pull and any browser load to end, so the item pull below starts from an idle
    // browser.
    ASSERT_TRUE(waitUntil([&] { return !sync->isRunning() && !browser.controller()->isLoading(); }));

    PushPullPanel panel(world.state, world.site);
    panel.resize(680, 300);
    panel.show();
    // Holds back one GET of an item for 1.5 s, so the panel is grabbed while the item moves.
    world.server.injectFault("/content/item", test::fault::delay(std::chrono::milliseconds(1500)), 1, "GET");
    ASSERT_TRUE(browser.controller()->startPull(*browser.controller()->row(20)));
    fit(panel);
    save(panel, "push-pull-panel-item-moves.png");
    // Waits for the item pull to end before the world is torn down.
    ASSERT_TRUE(waitUntil([&] { return !browser.controller()->busyItemID(); }));
}

TEST(ContentScreens, DISABLED_DriftReport) {
    // Production remote and no database: the report compares only files.
    ContentTestWorld world(RemoteEnvironment::production, false);
    // Writes a file under the local wp-content, making any missing parent folders first.
    const auto local = [&](const std::string& path, const std::string& bytes) {
        const auto file = world.site.wpContentPath() / path;
        std::filesystem::create_directories(file.parent_path());
        writeFileAtomically(file, bytes);
    };
    // Akismet differs (its main file, plus a readme only here and a changelog only there),
    // my-local-helper is only local, seo-tools only remote, the long-named plugin changed, and
    // twentytwentyfour and classic-editor match.
    local("plugins/akismet/akismet.php", "4.1");
    local("plugins/akismet/readme.txt", "r");
    local("plugins/my-local-helper/helper.php", "h");
    local("plugins/woocommerce-extension-with-a-remarkably-long-folder-name/x.php", "x");
    local("themes/twentytwentyfour/style.css", "t");
    local("plugins/classic-editor/classic-editor.php", "c");
    world.server.putFile("plugins/akismet/akismet.php", "4.2");
    world.server.putFile("plugins/akismet/changelog.txt", "c");
    world.server.putFile("plugins/woocommerce-extension-with-a-remarkably-long-folder-name/x.php", "y");
    world.server.putFile("plugins/seo-tools/seo.php", "s");
    world.server.putFile("themes/twentytwentyfour/style.css", "t");
    world.server.putFile("plugins/classic-editor/classic-editor.php", "c");
    DriftReportView view(world.state, world.site);
    view.resize(680, 300);
    view.show();
    fit(view);
    // The first picture is taken before any check has run.
    save(view, "drift-report-fresh.png");
    view.controller()->startCheck();
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isChecking(); }));
    // Unfolds the in-sync items; the events are handled so the rows show before fitting.
    view.controller()->toggleInSync();
    QCoreApplication::processEvents();
    fit(view);
    save(view, "drift-report.png");
}

TEST(ContentScreens, DISABLED_ImportSheet) {
    ContentTestWorld world(RemoteEnvironment::staging);
    test::TestFolder folder{"screens"};
    const auto package = folder / "shop-export-2024-05-01.qvrn.zip";
    // One theme file and a database that sets only siteurl, under a manifest that lists all four
    // parts.
    test::TestPackage()
        .manifest(
            "https://www.shop.example.com",
            R"("wp_version":"6.5.3","export_date":"2024-05-01 10:00:00","includes":{"database":true,"themes":true,"plugins":true,"uploads":true})")
        .database(
            "CREATE TABLE wp_options (option_id bigint, option_name varchar(191), option_value longtext);\n"
            "INSERT INTO wp_options VALUES (1,'siteurl','https://www.shop.example.com');\n")
        .file("wp-content/themes/t/style.css", "t")
        .write(package);
    auto* sheet = new ImportSheet(world.state);
    sheet->show();
    // The first picture shows the sheet before any file is chosen.
    save(*sheet, "import-sheet-empty.png");
    sheet->controller()->handleFileSelection(package.string());
    // Choosing a file starts reading it; the wait ends once its manifest is known.
    ASSERT_TRUE(waitUntil([&] { return sheet->controller()->manifest().has_value(); }));
    save(*sheet, "import-sheet-chosen.png");

    // Imports into the existing site Demo instead of making a new one.
    sheet->controller()->setCreateNewSite(false);
    sheet->controller()->setSelectedSiteID(world.site.id);
    // Makes docker's exec-mysql call fail with a client connection error, so the database step
    // fails.
    world.env.failDocker("exec-mysql", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
    sheet->controller()->startImport();
    // The refused client may end the database step before the sheet is seen in it.
    ASSERT_TRUE(waitUntil([&] {
        // Either the sheet shows the database step or the import has already ended; both end the
        // wait, so a quick failure does not hang the test.
        return sheet->controller()->importProgress()->phase() == SyncProgress::Phase::importingDatabase ||
               !sheet->controller()->isImporting();
    }));
    // The importing picture is taken only if the import was still running.
    if (sheet->controller()->isImporting()) save(*sheet, "import-sheet-importing.png");
    ASSERT_TRUE(waitUntil([&] { return !sheet->controller()->isImporting(); }));
    save(*sheet, "import-sheet-failed.png");
    sheet->close();
}

// A package of a database alone whose database step fails: the retry note claims no files.
TEST(ContentScreens, DISABLED_ImportSheetDatabaseOnlyFailed) {
    ContentTestWorld world(RemoteEnvironment::staging);
    test::TestFolder folder{"screens"};
    // The manifest lists only the database, so the failure note has no files to mention.
    const auto package = folder / "database-only.qvrn.zip";
    test::TestPackage()
        .manifest("https://www.shop.example.com", R"("wp_version":"6.5.3","includes":{"database":true})")
        .database(
            "CREATE TABLE wp_options (option_id bigint, option_name varchar(191), option_value longtext);\n"
            "INSERT INTO wp_options VALUES (1,'siteurl','https://www.shop.example.com');\n")
        .write(package);
    auto* sheet = new ImportSheet(world.state);
    sheet->show();
    sheet->controller()->handleFileSelection(package.string());
    ASSERT_TRUE(waitUntil([&] { return sheet->controller()->manifest().has_value(); }));
    sheet->controller()->setCreateNewSite(false);
    sheet->controller()->setSelectedSiteID(world.site.id);
    // The same connection error fails the only step this package has.
    world.env.failDocker("exec-mysql", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
    sheet->controller()->startImport();
    ASSERT_TRUE(waitUntil([&] { return !sheet->controller()->isImporting(); }));
    save(*sheet, "import-sheet-failed-database-only.png");
    sheet->close();
}

// A package of files alone, and one that holds none of the parts its manifest lists.
TEST(ContentScreens, DISABLED_ImportSheetPartsMissing) {
    ContentTestWorld world(RemoteEnvironment::staging, false);
    test::TestFolder folder{"screens"};
    const auto files = folder / "files-only.qvrn.zip";
    // The manifest lists database and themes, but the package holds only a theme file.
    test::TestPackage()
        .manifest("https://shop.example.com", R"("wp_version":"6.5.3","includes":{"database":true,"themes":true})")
        .file("wp-content/themes/t/style.css", "t")
        .write(files);
    const auto empty = folder / "empty.qvrn.zip";
    // The manifest lists two parts, but the package holds neither.
    test::TestPackage()
        .manifest("https://shop.example.com", R"("wp_version":"6.5.3","includes":{"database":true,"themes":true})")
        .write(empty);
    auto* sheet = new ImportSheet(world.state);
    sheet->show();
    sheet->controller()->handleFileSelection(files.string());
    ASSERT_TRUE(waitUntil([&] { return sheet->controller()->manifest().has_value(); }));
    save(*sheet, "import-sheet-files-only.png");
    // Choosing a second file replaces the first package on the same sheet.
    sheet->controller()->handleFileSelection(empty.string());
    ASSERT_TRUE(waitUntil([&] { return sheet->controller()->manifest().has_value(); }));
    // Nothing in this package can be imported, and the picture is taken right after starting,
    // without waiting.
    sheet->controller()->startImport();
    save(*sheet, "import-sheet-nothing-to-import.png");
    sheet->close();
}

// A package without a manifest chosen after a readable one: the error alone, Import disabled.
TEST(ContentScreens, DISABLED_ImportSheetUnreadable) {
    ContentTestWorld world(RemoteEnvironment::staging);
    test::TestFolder folder{"screens"};
    const auto readable = folder / "shop.qvrn.zip";
    // Holds a manifest and nothing else.
    test::TestPackage().manifest("https://shop.example.com", R"("wp_version":"6.5.3")").write(readable);
    const auto bare = folder / "bare.qvrn.zip";
    // Holds a file but no manifest, so reading it gives an error.
    test::TestPackage().file("wp-content/uploads/a.txt", "a").write(bare);
    auto* sheet = new ImportSheet(world.state);
    sheet->show();
    sheet->controller()->handleFileSelection(readable.string());
    ASSERT_TRUE(waitUntil([&] { return sheet->controller()->manifest().has_value(); }));
    sheet->controller()->handleFileSelection(bare.string());
    // The wait ends once the bare package's error is known, after the readable one was shown.
    ASSERT_TRUE(waitUntil([&] { return sheet->controller()->error().has_value(); }));
    save(*sheet, "import-sheet-unreadable.png");
    sheet->close();
}

}  // namespace
}  // namespace qvrn
