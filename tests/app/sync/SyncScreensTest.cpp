// Renders the sync views with sample data into PNGs for people to look at. Left out of
// the test runs; scripts/lib/screens-views.sh runs it with QVRN_SCREENSHOT_DIR set.
#include "AppTestSupport.h"
#include "LongData.h"
#include "panels/sync/ProductionGuardSheet.h"
#include "panels/sync/PushPullPanel.h"
#include "panels/sync/RemoteConnectionForm.h"
#include "panels/sync/SyncHistoryList.h"
#include "panels/sync/SyncProgressView.h"
#include "runtime/AppState.h"
#include "support/TestFolder.h"
#include "sync/SyncHistoryStore.h"
#include "window/MainWindow.h"
#include "window/SiteDetailView.h"

#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::waitUntil;

class SyncScreens : public ::testing::Test {
protected:
    SyncScreens() {
        // Points Paths at folders inside the test folder for the fixture's lifetime; the
        // destructor restores the paths taken from the environment.
        Paths::setCurrent(Paths(folder / "home", folder / "data"));
        site = Site::make("Bakery", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
        // A production remote is configured, so the views under test have a connected production
        // site to render.
        site.remoteSyncConfig =
            RemoteSyncConfig{"https://www.bakery-example.com", "screens-account", RemoteEnvironment::production};
        std::filesystem::create_directories(site.path());
        // Adds the site to the store that AppState shares with the panels.
        store->add(site);
    }
    ~SyncScreens() override { Paths::setCurrent(Paths::fromEnvironment()); }

    // Lays the widget out at the width of a detail pane and saves it.
    static void save(QWidget& widget, const QString& name, int width = 640) {
        const QString dir = qEnvironmentVariable("QVRN_SCREENSHOT_DIR");
        ASSERT_FALSE(dir.isEmpty()) << "set QVRN_SCREENSHOT_DIR";
        QDir().mkpath(dir);
        // heightForWidth returns a non-positive value for widgets without height-for-width
        // layouts, so the size hint's height is used instead.
        widget.resize(width,
                      widget.heightForWidth(width) > 0 ? widget.heightForWidth(width) : widget.sizeHint().height());
        widget.show();
        QTest::qWait(120);  // lets the coalesced progress repaint land
        // adjustSize fits the widget to its content after the repaint; the resize after it
        // restores the requested width and keeps the fitted height.
        widget.adjustSize();
        widget.resize(width, widget.height());
        QTest::qWait(50);
        ASSERT_TRUE(widget.grab().save(dir + "/" + name + ".png"));
    }

    test::TestFolder folder{"screens"};
    // docker is a reference into sharedDocker, and lifecycle takes that reference, so these
    // members must stay declared in this order ahead of appState.
    std::shared_ptr<test::ScriptedDocker> sharedDocker = std::make_shared<test::ScriptedDocker>();
    test::ScriptedDocker& docker = *sharedDocker;
    std::shared_ptr<SiteStore> store = std::make_shared<SiteStore>(folder / "data");
    std::shared_ptr<test::ScriptedLifecycle> lifecycle = std::make_shared<test::ScriptedLifecycle>(docker);
    AppState appState{store, lifecycle, sharedDocker};
    // Default-constructed here and filled in by the constructor body.
    Site site;
};

// The DISABLED_ prefix makes gtest skip these tests unless disabled tests are requested.
TEST_F(SyncScreens, DISABLED_PushPullPanelMidOperation) {
    PushPullPanel panel(appState, site);
    // Drives the panel's own controller progress directly, with no real sync running.
    auto progress = panel.controller()->progress();
    progress->setPhase(SyncProgress::Phase::syncingFiles);
    progress->setTotalFiles(148);
    progress->setProcessedFiles(61);
    progress->setTotalBytes(48'200'000);
    progress->setTransferredBytes(19'700'000);
    progress->setCurrentFile(
        "uploads/2024/05/very-long-folder-name-for-the-spring-collection/croissant-hero-2400x1600.jpg");
    for (const char* line : {"Exporting local database...", "Exported 2.4 MB", "Database push complete.",
                             "Building local manifest for themes, plugins, uploads...",
                             "148 files differ from the remote", "Uploading batch 1 of 3 (52 files, 16.1 MB)..."}) {
        progress->log(line);
    }
    // Waits for the panel to hold a progress view before expanding its log.
    waitUntil([&] { return panel.findChild<SyncProgressView*>() != nullptr; });
    panel.findChild<SyncProgressView*>()->setLogExpanded(true);
    save(panel, "sync-push-pull-mid-operation");
}

TEST_F(SyncScreens, DISABLED_PushPullPanelFailed) {
    PushPullPanel panel(appState, site);
    auto progress = panel.controller()->progress();
    progress->setPhase(SyncProgress::Phase::failed);
    progress->setError("Server error (500): The uploaded dump could not be imported.");
    progress->log("ERROR: Server error (500): The uploaded dump could not be imported.");
    save(panel, "sync-push-pull-failed");
}

TEST_F(SyncScreens, DISABLED_ProductionGuard) {
    QWidget parent;
    parent.resize(700, 500);
    parent.show();
    // The sheet is a child of parent, which deletes it.
    auto* sheet = new ProductionGuardSheet(
        "https://www.Bakery-Example.com/shop", "Push database + themes, plugins, uploads to remote",
        "This will overwrite the remote site's database + themes, plugins, uploads with your local version. A backup "
        "will be created on the remote site first.",
        [] {}, &parent);
    sheet->open();
    // Types only part of the host, so the screenshot shows the field partly filled.
    QTest::keyClicks(sheet->findChild<QLineEdit*>("typedHostField"), "www.bakery");
    QTest::qWait(50);
    // Grabs the sheet itself rather than going through save, writing to the same directory.
    const QString dir = qEnvironmentVariable("QVRN_SCREENSHOT_DIR");
    QDir().mkpath(dir);
    ASSERT_TRUE(sheet->grab().save(dir + "/sync-production-guard.png"));
}

TEST_F(SyncScreens, DISABLED_ConnectionForm) {
    // A copy with no remote config shows the empty form being filled in; the second form uses the
    // configured site.
    Site loose = site;
    loose.remoteSyncConfig.reset();
    RemoteConnectionForm form(appState, loose);
    QTest::keyClicks(form.findChild<QLineEdit*>("remoteURLField"), "http://staging.bakery-example.com");
    QTest::keyClicks(form.findChild<QLineEdit*>("apiKeyField"), "0123456789abcdef");
    save(form, "sync-connection-form");

    RemoteConnectionForm connected(appState, site);
    save(connected, "sync-connection-connected");
}

TEST_F(SyncScreens, DISABLED_HistoryList) {
    const std::string url = site.remoteSyncConfig->remoteURL;
    auto add = [&](SyncOperationKind kind, std::string summary, std::optional<std::string> backup, bool success,
                   std::optional<std::string> error) {
        // Each entry goes into the shared history store under this site.
        SyncHistoryStore::shared().append(
            SyncHistoryEntry::make(kind, std::move(summary), std::move(backup), success, std::move(error)), site);
    };
    // Three entries here plus six below make the nine that the list waits for.
    for (int i = 0; i < 3; ++i) add(SyncOperationKind::filesPull, "Pulled files (uploads) from " + url, {}, true, {});
    add(SyncOperationKind::contentPush, "Pushed page \"About us\" to " + url, "post-backup-311", true, {});
    add(SyncOperationKind::databasePush, "Push (database + themes, plugins, uploads) failed", {}, false,
        "Server error (500): The uploaded dump could not be imported.");
    add(SyncOperationKind::databasePush, "Pushed database to " + url, "db-backup-20240514-101502", true, {});
    add(SyncOperationKind::filesPush, "Pushed files (themes, plugins, uploads) to " + url, {}, true, {});
    add(SyncOperationKind::databasePull, "Pulled database from " + url, {}, true, {});
    add(SyncOperationKind::filesPull, "Pulled files (themes, plugins, uploads) from " + url, {}, true, {});
    SyncHistoryList list(appState, site);
    waitUntil([&] { return list.controller().entries().size() == 9; });
    save(list, "sync-history-list");
}

// The smallest window with a long site name and a long error in the history: at the top,
// then scrolled down to the history.
TEST_F(SyncScreens, DISABLED_LongDataAtTheSmallestWindow) {
    // A second site with its own ports and a long staging URL, so it sits beside the fixture's
    // site without clashing.
    Site longSite = Site::make(test::longSiteName, PHPVersion::php83, WebServer::apache, 8480, 8443, 33460);
    longSite.remoteSyncConfig = RemoteSyncConfig{"https://www.northern-lights-photography-collective-workshops.example",
                                                 "screens-account", RemoteEnvironment::staging};
    std::filesystem::create_directories(longSite.path());
    store->add(longSite);
    // Adds a failed push with a long error to this site's history.
    test::appendLongFailedPush(longSite, longSite.remoteSyncConfig->remoteURL);
    // Marking the site running and selecting it makes the main window open its detail pane.
    appState.setSiteStatus(longSite.id, SiteStatus::running);
    appState.setSelectedSiteID(longSite.id);
    MainWindow window(appState);
    window.resize(800, 500);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.detail() != nullptr; }));
    ASSERT_TRUE(
        waitUntil([&] { return !window.detail()->historyList()->findChildren<QWidget*>("historyRow").isEmpty(); }));
    // Gives the window time to finish layout and repaint before the grab.
    QTest::qWait(300);
    const QString dir = qEnvironmentVariable("QVRN_SCREENSHOT_DIR");
    ASSERT_FALSE(dir.isEmpty()) << "set QVRN_SCREENSHOT_DIR";
    QDir().mkpath(dir);
    ASSERT_TRUE(window.grab().save(dir + "/long-data-800x500-top.png"));
    auto* scroll = window.detail()->findChild<QScrollArea*>();
    // Zero margins scroll just far enough to bring the history list into view.
    scroll->ensureWidgetVisible(window.detail()->historyList(), 0, 0);
    QTest::qWait(100);
    ASSERT_TRUE(window.grab().save(dir + "/long-data-800x500-history.png"));
}

}  // namespace
}  // namespace qvrn
