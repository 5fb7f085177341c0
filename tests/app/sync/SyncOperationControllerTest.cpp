#include "SyncViewFixture.h"
#include "kit/Banner.h"
#include "panels/sync/PushPullPanel.h"
#include "panels/sync/SyncHistoryList.h"
#include "panels/sync/SyncOperationController.h"
#include "panels/sync/SyncProgressView.h"
#include "platform/AtomicFile.h"
#include "sync/SyncConflictDetector.h"
#include "transfer/DatabaseSwap.h"
#include "transfer/InterruptedWork.h"
#include "transfer/PartialPushList.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace qvrn {
namespace {

using test::waitUntil;
using Operation = SyncOperationController::Operation;
using Phase = SyncProgress::Phase;
using Kind = SyncOperationKind;

const std::string optionsTable =
    "CREATE TABLE `wp_options` (`option_id` bigint NOT NULL, `option_name` varchar(191), "
    "`option_value` longtext, PRIMARY KEY (`option_id`)) DEFAULT CHARSET=utf8mb4;\n";

class SyncOperationTest : public test::SyncViewFixture {
protected:
    std::shared_ptr<SyncOperationController> controllerFor(const Site& site) {
        return SyncOperationController::create(appState, site);
    }

    // Starts the operation and waits for its end.
    void runToEnd(SyncOperationController& controller, Operation operation) {
        bool finished = false;
        auto connection =
            QObject::connect(&controller, &SyncOperationController::operationFinished, [&] { finished = true; });
        ASSERT_TRUE(controller.startSync(operation));
        ASSERT_TRUE(waitUntil([&] { return finished; })) << server.output();
        QObject::disconnect(connection);
    }

    void setScope(SyncOperationController& controller, SyncScope scope) {
        controller.setSyncDatabase(scope.database);
        controller.setSyncThemes(scope.themes);
        controller.setSyncPlugins(scope.plugins);
        controller.setSyncUploads(scope.uploads);
    }

    std::optional<SyncSnapshot> snapshot(const Site& site) const {
        return SyncConflictDetector(env.dataFolder()).loadSnapshot(site);
    }

    void writeLocalFiles(const Site& site) {
        writeLocal(site, "themes/quill/style.css", "body { color: teal; }");
        writeLocal(site, "plugins/ink/ink.php", "<?php // ink");
        writeLocal(site, "uploads/2024/01/a.txt", "attachment");
        env.mysql(database, optionsTable + "INSERT INTO wp_options VALUES (1, 'siteurl', 'http://localhost:8080');");
    }

    struct Step {
        Kind kind;
        std::string summary;
        std::optional<std::string> backupID;
        bool success;
        std::optional<std::string> errorMessage;
    };
    static void expectHistory(const Site& site, const std::vector<Step>& expected) {
        const auto entries = history(site);
        ASSERT_EQ(entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].summary);
            EXPECT_EQ(entries[i].kind, expected[i].kind);
            EXPECT_EQ(entries[i].summary, expected[i].summary);
            EXPECT_EQ(entries[i].backupID, expected[i].backupID);
            EXPECT_EQ(entries[i].success, expected[i].success);
            EXPECT_EQ(entries[i].errorMessage, expected[i].errorMessage);
        }
    }
};

TEST_F(SyncOperationTest, PushOfDatabaseAndFilesRecordsEachStepAndTheSnapshot) {
    const Site site = addConnectedSite();
    writeLocalFiles(site);
    const std::string remote = server.remoteUrl();
    auto controller = controllerFor(site);
    SyncHistoryList list(appState, site);
    QSignalSpy databaseReplaced(&appState, &AppState::siteDatabaseReplaced);

    runToEnd(*controller, Operation::push);
    EXPECT_EQ(databaseReplaced.count(), 0);  // only a pull writes the local database

    const auto& progress = *controller->progress();
    EXPECT_EQ(progress.phase(), Phase::complete);
    EXPECT_EQ(messages(progress).back(), "Push completed successfully!");
    EXPECT_FALSE(progress.error());
    // History is newest first: the files step after the database step.
    expectHistory(site, {{Kind::filesPush, "Pushed files (themes, plugins, uploads) to " + remote, {}, true, {}},
                         {Kind::databasePush, "Pushed database to " + remote, "db-backup-1", true, {}}});
    EXPECT_EQ(server.readFile("themes/quill/style.css"), "body { color: teal; }");
    EXPECT_EQ(server.readFile("uploads/2024/01/a.txt"), "attachment");
    EXPECT_NE(server.dump().find(remote), std::string::npos);
    EXPECT_EQ(server.requestsTo("/database")[0]["query"]["backup"], "true");

    const auto saved = snapshot(site);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->siteURL, remote);
    EXPECT_EQ(saved->fileCount, 3);
    EXPECT_FALSE(controller->conflictWarning());
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(controller->canStart(Operation::push));
    // The open history list heard of both entries.
    EXPECT_TRUE(waitUntil([&] { return list.controller().entries().size() == 2; }));
}

TEST_F(SyncOperationTest, PullOfDatabaseAndFilesWritesTheLocalSiteWithoutAConflictCheck) {
    const Site site = addConnectedSite(RemoteEnvironment::production);
    const std::string remote = server.remoteUrl();
    server.setDump(optionsTable + "INSERT INTO wp_options VALUES (1, 'siteurl', '" + remote + "');\n");
    server.putFile("themes/quill/style.css", "remote theme");
    server.putFile("uploads/b.txt", "remote upload");
    auto controller = controllerFor(site);
    QSignalSpy databaseReplaced(&appState, &AppState::siteDatabaseReplaced);

    runToEnd(*controller, Operation::pull);

    EXPECT_EQ(controller->progress()->phase(), Phase::complete);
    EXPECT_EQ(messages(*controller->progress()).back(), "Pull completed successfully!");
    ASSERT_EQ(databaseReplaced.count(), 1);  // what the content browser read from it is stale
    EXPECT_EQ(databaseReplaced.front().front().toString().toStdString(), site.id);
    expectHistory(site, {{Kind::filesPull, "Pulled files (themes, plugins, uploads) from " + remote, {}, true, {}},
                         {Kind::databasePull, "Pulled database from " + remote, {}, true, {}}});
    EXPECT_EQ(env.mysql(database, "SELECT option_value FROM wp_options"), "http://localhost:8080\n");
    EXPECT_TRUE(std::filesystem::exists(site.wpContentPath() / "uploads" / "b.txt"));
    // The database is the first thing asked for: a pull has no conflict check.
    EXPECT_EQ(server.requests()[0]["route"], "/database/");
    EXPECT_TRUE(snapshot(site));
}

// A killed import's finding names the copy of the previous database it saved, which stays
// for the user, and asks the site's database whether the import's tables are in place (here
// they are: the killed run's scratch database holds what the swap moved out). A pull that
// replaces the database removes the finding's marker, and the finding goes with it; a pull
// that fails before the import keeps both.
TEST_F(SyncOperationTest, AStartupFindingFollowsWhatTheNextPullDidToItsCopy) {
    const Site site = addConnectedSite();
    env.mysql(database, optionsTable);
    server.setDump("DROP TABLE IF EXISTS `wp_options`;\n" + optionsTable +
                   "INSERT INTO wp_options VALUES (1, 'siteurl', '" + server.remoteUrl() + "');\n");
    const std::filesystem::path copy = site.path() / "qvrn-database-backup-20250101-000000.sql";
    for (const bool pullFails : {true, false}) {
        SCOPED_TRACE(pullFails ? "failed pull" : "pull");
        writeFileAtomically(copy, optionsTable);
        writeFileAtomically(site.path() / InterruptedWork::markerName, "swap\n" + copy.string() + "\n");
        const std::string old = "`" + DatabaseSwap::oldDatabase(database) + "`";
        env.mysql("", "CREATE DATABASE IF NOT EXISTS " + old + ";\nCREATE TABLE IF NOT EXISTS " + old + ".`" +
                          std::string(DatabaseSwap::swapWitness) + "` (done int);\n");
        appState.findInterruptedWork();
        ASSERT_EQ(appState.interruptedWork().size(), 1u);
        ASSERT_TRUE(waitUntil([&] { return appState.interruptedWork().at(0).tablesInPlace == true; }));
        EXPECT_NE(appState.interruptedWork()[0].message().find("the site has the imported database"),
                  std::string::npos);
        if (pullFails) server.injectFault("/database", test::fault::status(500, "boom"), -1);
        auto controller = controllerFor(site);
        setScope(*controller, SyncScope::databaseOnly);

        runToEnd(*controller, Operation::pull);

        EXPECT_EQ(controller->progress()->phase(), pullFails ? Phase::failed : Phase::complete)
            << controller->progress()->error().value_or("");
        EXPECT_TRUE(std::filesystem::exists(copy));
        EXPECT_EQ(appState.interruptedWork().size(), pullFails ? 1u : 0u);
        server.clearFaults();
    }
}

// A pull told of a push that left a file partly sent completes, keeps the local copy and
// says so in the panel, above its progress, not only in the log; the next start clears it.
TEST_F(SyncOperationTest, AFileLeftPartlySentIsAWarningOfThePanel) {
    const Site site = addConnectedSite();
    writeLocal(site, "uploads/big.bin", "the whole local file");
    server.putFile("uploads/big.bin", "the whole");
    PartialPushList(site.path()).add("uploads/big.bin");
    PushPullPanel panel(appState, site);
    auto controller = panel.controller();
    setScope(*controller, SyncScope{false, false, false, true});
    auto* banner = panel.findChild<Banner*>("transferWarning");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isHidden());

    runToEnd(*controller, Operation::pull);

    EXPECT_EQ(controller->progress()->phase(), Phase::complete);
    ASSERT_TRUE(controller->transferWarning());
    EXPECT_EQ(controller->transferWarning()->toStdString(),
              "A files push did not finish sending 1 file: uploads/big.bin\n"
              "Kept the local copy of uploads/big.bin: a push to the remote did not finish sending it");
    EXPECT_FALSE(banner->isHidden());
    EXPECT_EQ(banner->text(), *controller->transferWarning());
    EXPECT_EQ(history(site)[1].summary, "Files push interrupted: 1 file partly sent");

    // The kept file is named once a second pull keeps it again; a push sends it whole and
    // leaves nothing to warn of.
    runToEnd(*controller, Operation::pull);
    EXPECT_EQ(controller->transferWarning()->toStdString(),
              "Kept the local copy of uploads/big.bin: a push to the remote did not finish sending it");
    runToEnd(*controller, Operation::push);
    EXPECT_EQ(controller->progress()->phase(), Phase::complete);
    EXPECT_FALSE(controller->transferWarning());
    EXPECT_TRUE(banner->isHidden());
}

TEST_F(SyncOperationTest, AFailingStepRecordsItsFailureAndSkipsTheRest) {
    const std::string remote = server.remoteUrl();
    struct Case {
        const char* name;
        SyncScope scope;
        const char* faultRoute;
        std::vector<Step> expected;
        bool filesRequested;
    };
    const std::string error = "Server error (500): boom";
    const std::vector<Case> cases = {
        {"file step after the database",
         SyncScope::all,
         "/manifest",
         {{Kind::databasePush, "Push (database + themes, plugins, uploads) failed", {}, false, error},
          {Kind::databasePush, "Pushed database to " + remote, "db-backup-1", true, {}}},
         true},
        {"database step",
         SyncScope::all,
         "/database",
         {{Kind::databasePush, "Push (database + themes, plugins, uploads) failed", {}, false, error}},
         false},
        {"database alone",
         SyncScope::databaseOnly,
         "/database",
         {{Kind::databasePush, "Push (database) failed", {}, false, error}},
         false},
        {"uploads alone",
         SyncScope{false, false, false, true},
         "/manifest",
         {{Kind::filesPush, "Push (uploads) failed", {}, false, error}},
         true},
    };
    std::int64_t port = 8080;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port += 100;
        const Site site = addConnectedSite(RemoteEnvironment::staging, c.name, port);
        writeLocalFiles(site);
        server.reset();
        server.injectFault(c.faultRoute, test::fault::status(500, "boom"), -1);
        auto controller = controllerFor(site);
        setScope(*controller, c.scope);

        runToEnd(*controller, Operation::push);

        const auto& progress = *controller->progress();
        EXPECT_EQ(progress.phase(), Phase::failed);
        EXPECT_EQ(progress.error(), error);
        EXPECT_EQ(messages(progress).back(), "ERROR: " + error);
        expectHistory(site, c.expected);
        EXPECT_EQ(server.requestsTo("/manifest").empty(), !c.filesRequested);
        EXPECT_TRUE(server.receivedUploads().empty() || c.scope.database);
        EXPECT_FALSE(snapshot(site));
        server.clearFaults();
    }
}

TEST_F(SyncOperationTest, ADatabaseOnlyPushKeepsThePreviousSnapshot) {
    const Site site = addConnectedSite();
    writeLocalFiles(site);
    const SyncSnapshot before = SyncSnapshot::make(server.remoteUrl(), std::nullopt, "earlier", 7);
    SyncConflictDetector(env.dataFolder()).saveSnapshot(before, site);
    auto controller = controllerFor(site);
    setScope(*controller, SyncScope::databaseOnly);

    runToEnd(*controller, Operation::push);

    EXPECT_EQ(controller->progress()->phase(), Phase::complete);
    expectHistory(site, {{Kind::databasePush, "Pushed database to " + server.remoteUrl(), "db-backup-1", true, {}}});
    // Remote file edits made before this push still show at the next push's check.
    EXPECT_EQ(snapshot(site)->fileManifestHash, "earlier");
}

TEST_F(SyncOperationTest, AMissingKeySendsNothingAndRecordsTheFailure) {
    const Site site = addConnectedSite();
    KeychainHelper::remove(site.remoteSyncConfig->apiKeyRef);
    auto controller = controllerFor(site);
    setScope(*controller, SyncScope{false, true, false, false});

    runToEnd(*controller, Operation::pull);

    const auto& progress = *controller->progress();
    EXPECT_EQ(progress.phase(), Phase::failed);
    EXPECT_EQ(progress.error(), "Keychain item not found.");
    EXPECT_EQ(messages(progress), std::vector<std::string>{"ERROR: Keychain item not found."});
    expectHistory(site, {{Kind::filesPull, "Pull (themes) failed", {}, false, "Keychain item not found."}});
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SyncOperationTest, AChangedRemoteIsReportedAndThePushGoesOn) {
    const Site site = addConnectedSite();
    writeLocalFiles(site);
    server.putFile("uploads/new-on-remote.txt", "x");
    SyncConflictDetector(env.dataFolder())
        .saveSnapshot(SyncSnapshot::make(server.remoteUrl(), std::nullopt, "old", 0), site);
    PushPullPanel panel(appState, site);
    auto controller = panel.controller();
    setScope(*controller, SyncScope::databaseOnly);

    runToEnd(*controller, Operation::push);

    ASSERT_TRUE(controller->conflictWarning());
    const std::string warning = controller->conflictWarning()->toStdString();
    EXPECT_TRUE(warning.starts_with("Remote site has changed since your last sync (")) << warning;
    EXPECT_TRUE(warning.ends_with(" ago):\n1 new files on remote")) << warning;
    const auto lines = messages(*controller->progress());
    const auto at = std::find(lines.begin(), lines.end(), "WARNING: " + warning);
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 1), "Proceeding with push (remote backup will be created)...");
    EXPECT_EQ(controller->progress()->phase(), Phase::complete);

    auto* row = panel.findChild<QWidget*>("conflictWarning");
    ASSERT_TRUE(waitUntil([&] { return !row->isHidden(); }));
    EXPECT_EQ(panel.findChild<QLabel*>("conflictWarningText")->text().toStdString(), warning);
    panel.findChild<QPushButton*>("dismissWarningButton")->click();
    EXPECT_FALSE(controller->conflictWarning());
    EXPECT_TRUE(row->isHidden());

    // A failed check is only logged.
    server.injectFault("/manifest", test::fault::status(503, "busy"), 1);
    runToEnd(*controller, Operation::push);
    EXPECT_FALSE(controller->conflictWarning());
    EXPECT_EQ(messages(*controller->progress())[0],
              "Could not check for conflicts: Server error (503): busy. Proceeding anyway.");
    EXPECT_EQ(controller->progress()->phase(), Phase::complete);
}

TEST_F(SyncOperationTest, TheScopeIsFixedAndASecondStartRefusedWhileAnOperationRuns) {
    const Site site = addConnectedSite();
    writeLocalFiles(site);
    server.injectFault("/database", test::fault::delay(std::chrono::milliseconds(1500)), 1, "POST");
    auto controller = controllerFor(site);
    setScope(*controller, SyncScope::databaseOnly);
    bool finished = false;
    QObject::connect(controller.get(), &SyncOperationController::operationFinished, [&] { finished = true; });

    ASSERT_TRUE(controller->startSync(Operation::push));
    // The progress may still read idle while the key is read on the pool, or have moved on
    // already: either way nothing else may start.
    EXPECT_FALSE(controller->canStart(Operation::pull));
    EXPECT_FALSE(controller->canStart(Operation::push));
    EXPECT_FALSE(controller->startSync(Operation::pull));
    EXPECT_FALSE(controller->setSyncThemes(true));
    EXPECT_FALSE(controller->syncThemes());
    controller->requestPush(nullptr);
    EXPECT_FALSE(controller->showPushConfirm());

    ASSERT_TRUE(waitUntil([&] { return controller->progress()->phase() == Phase::importingDatabase; }));
    EXPECT_FALSE(controller->startSync(Operation::push));
    EXPECT_FALSE(controller->setSyncUploads(true));
    ASSERT_TRUE(waitUntil([&] { return finished; }));

    expectHistory(site, {{Kind::databasePush, "Pushed database to " + server.remoteUrl(), "db-backup-1", true, {}}});
    EXPECT_TRUE(server.requestsTo("/manifest").empty());
    EXPECT_TRUE(controller->setSyncThemes(true));
}

TEST_F(SyncOperationTest, ClosingThePaneMidPushLetsThePushFinish) {
    const Site site = addConnectedSite();
    writeLocalFiles(site);
    server.injectFault("/database", test::fault::delay(std::chrono::milliseconds(1000)), 1, "POST");
    auto* panel = new PushPullPanel(appState, site);
    std::weak_ptr<SyncOperationController> weak = panel->controller();
    const auto progress = panel->controller()->progress();

    ASSERT_TRUE(panel->controller()->startSync(Operation::push));
    ASSERT_TRUE(waitUntil([&] { return progress->phase() == Phase::importingDatabase; }));
    delete panel;
    EXPECT_FALSE(weak.expired());

    // The pane opened again for the site shows the push under way and offers no second one.
    {
        PushPullPanel again(appState, site);
        EXPECT_EQ(again.controller(), weak.lock());
        EXPECT_FALSE(again.findChild<QPushButton*>("pushButton")->isEnabled());
        EXPECT_NE(again.findChild<SyncProgressView*>(), nullptr);
    }

    ASSERT_TRUE(waitUntil([&] { return progress->phase() == Phase::complete; })) << server.output();
    // The progress reads complete a moment before the operation's end reaches the GUI.
    ASSERT_TRUE(waitUntil([&] {
        const auto running = weak.lock();
        return !running || !running->isRunning();
    }));
    EXPECT_EQ(history(site).size(), 2u);
    EXPECT_TRUE(snapshot(site));
    PushPullPanel afterwards(appState, site);
    EXPECT_NE(afterwards.controller(), weak.lock());
    EXPECT_EQ(afterwards.controller()->progress()->phase(), Phase::idle);
    // Once the operation has ended nothing holds the controller any more.
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return weak.expired();
    }));
}

TEST_F(SyncOperationTest, QuittingCancelsARunningPushThroughTheClientRegistry) {
    const Site site = addConnectedSite();
    writeLocalFiles(site);
    server.injectFault("/database", test::fault::delay(std::chrono::milliseconds(20'000)), 1, "POST");
    auto controller = controllerFor(site);
    bool finished = false;
    QObject::connect(controller.get(), &SyncOperationController::operationFinished, [&] { finished = true; });
    ASSERT_TRUE(controller->startSync(Operation::push));
    ASSERT_TRUE(waitUntil([&] { return controller->progress()->phase() == Phase::importingDatabase; }));

    appState.clients().cancelAll();

    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(controller->progress()->phase(), Phase::failed);
    const auto entries = history(site);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].success);
    // A cancelled operation reads in the history as it always did.
    EXPECT_EQ(entries[0].errorMessage, "Operation cancelled");
    EXPECT_TRUE(server.requestsTo("/manifest").empty());
}

TEST_F(SyncOperationTest, NothingChosenOrNoConnectionStartsNothing) {
    Site site = addConnectedSite();
    auto controller = controllerFor(site);
    controller->progress()->log("from before");
    setScope(*controller, SyncScope{});
    EXPECT_TRUE(controller->isScopeEmpty());
    EXPECT_FALSE(controller->canStart(Operation::push));
    EXPECT_FALSE(controller->startSync(Operation::push));
    EXPECT_EQ(messages(*controller->progress()), std::vector<std::string>{"from before"});

    site.remoteSyncConfig.reset();
    controller->setSite(site);
    setScope(*controller, SyncScope::all);
    EXPECT_FALSE(controller->startSync(Operation::pull));
    EXPECT_TRUE(controller->progress()->logs().empty());  // the reset is the only effect
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(history(site).empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST(SyncOperationScope, DescriptionNamesTheChosenParts) {
    const std::vector<std::pair<SyncScope, QString>> cases = {
        {SyncScope::all, "database + themes, plugins, uploads"},
        {SyncScope::databaseOnly, "database"},
        {SyncScope{false, true, false, true}, "themes, uploads"},
        {SyncScope{true, false, true, false}, "database + plugins"},
        {SyncScope{}, "nothing"},
    };
    for (const auto& [scope, text] : cases) EXPECT_EQ(SyncOperationController::describe(scope), text);
}

}  // namespace
}  // namespace qvrn
