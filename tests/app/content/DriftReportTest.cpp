/*
 * Tests the drift check, which compares the plugin and theme folders under a site's wp-content
 * with the remote's manifests, and the card that shows its result. Each test gets a
 * production-connected world without a database, writes local files with writeLocal and remote
 * files through the fake server, then runs check(), which starts a check and waits for it to end.
 * The controller fetches one manifest per scope, themes and plugins, while building the local
 * manifest, and reports per-item status, counts, an error and the time of the last good check.
 * describe flattens items to "id status summary" strings so whole reports compare as one vector.
 */
#include "ContentTestWorld.h"
#include "kit/CapsuleLabel.h"
#include "kit/ElidedLabel.h"
#include "panels/content/DriftReportController.h"
#include "panels/content/DriftReportView.h"
#include "platform/AtomicFile.h"
#include "transfer/LocalManifest.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

namespace qvrn {
namespace {

using test::waitUntil;

class DriftReportTest : public ::testing::Test {
protected:
    // Production remote and no database: drift reads only files, so no project or fixture is
    // needed.
    DriftReportTest() : world(RemoteEnvironment::production, false) {}

    void writeLocal(const std::string& path, const std::string& bytes) {
        const auto file = world.site.wpContentPath() / path;
        std::filesystem::create_directories(file.parent_path());
        writeFileAtomically(file, bytes);
    }

    // The check must already report itself running right after startCheck returns; a failed ASSERT
    // here ends only this helper, not the calling test.
    void check(DriftReportController& controller) {
        controller.startCheck();
        ASSERT_TRUE(controller.isChecking());
        ASSERT_TRUE(waitUntil([&] { return !controller.isChecking(); }));
    }

    // Each item becomes, for example, "plugin/akismet Modified 1 changed, 1 only local, 1 only
    // remote"; an in-sync item has an empty summary, so its line ends in a space.
    static std::vector<std::string> describe(const std::vector<DriftItem>& items) {
        std::vector<std::string> lines;
        for (const auto& item : items) lines.push_back(item.id() + " " + label(item.status) + " " + item.summary());
        return lines;
    }

    test::ContentTestWorld world;
};

TEST_F(DriftReportTest, ComparesTheLocalFolderWithBothRemoteManifests) {
    struct File {
        std::string path;
        std::string bytes;
    };
    struct Case {
        const char* name;
        std::vector<File> local;
        std::vector<File> remote;
        std::vector<std::string> expected;
    };
    // In the last case akismet has a.php changed, b.php only local and c.php only remote, giving
    // one Modified line with all three counts; themes/index.php sits loose in themes and forms no
    // theme, and uploads are never compared.
    const std::vector<Case> cases{
        {"nothing on either side", {}, {}, {}},
        {"all in sync",
         {{"plugins/akismet/a.php", "a"}, {"themes/twenty/style.css", "s"}},
         {{"plugins/akismet/a.php", "a"}, {"themes/twenty/style.css", "s"}},
         {"plugin/akismet In sync ", "theme/twenty In sync "}},
        {"drift of every kind",
         {{"plugins/akismet/a.php", "a"},
          {"plugins/akismet/b.php", "b"},
          {"plugins/mine/m.php", "m"},
          {"themes/twenty/style.css", "s"},
          {"themes/index.php", "loose files in themes are no theme"},
          {"uploads/2024/x.jpg", "not compared"}},
         {{"plugins/akismet/a.php", "changed"},
          {"plugins/akismet/c.php", "c"},
          {"plugins/theirs/t.php", "t"},
          {"themes/twenty/style.css", "s"}},
         {"plugin/akismet Modified 1 changed, 1 only local, 1 only remote", "plugin/mine Local only 1 only local",
          "plugin/theirs Remote only 1 only remote", "theme/twenty In sync "}},
    };
    // One controller serves every case, so the checks after the loop see the report of the last
    // case.
    DriftReportController controller(world.state, world.site);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are wiped and the remote folder recreated empty, so no file carries over from
        // the previous case.
        std::filesystem::remove_all(world.site.wpContentPath());
        std::filesystem::remove_all(world.server.wpContent());
        std::filesystem::create_directories(world.server.wpContent());
        for (const auto& file : c.local) writeLocal(file.path, file.bytes);
        for (const auto& file : c.remote) world.server.putFile(file.path, file.bytes);
        check(controller);
        // The streamed message is evaluated only when the assertion fails, which is exactly when
        // an error message exists.
        ASSERT_FALSE(controller.errorMessage()) << *controller.errorMessage();
        ASSERT_TRUE(controller.items());
        EXPECT_EQ(describe(*controller.items()), c.expected);
        EXPECT_TRUE(controller.checkedAt());
    }
    // The last case leaves three drifted items (akismet, mine, theirs) and one in sync (twenty).
    EXPECT_EQ(describe(controller.driftedItems()).size(), 3u);
    EXPECT_EQ(describe(controller.inSyncItems()), (std::vector<std::string>{"theme/twenty In sync "}));
    // Both halves were asked for in every check; they run side by side, in either order.
    const auto requests = world.server.requestsTo("/manifest");
    // Three cases with two scopes each make six manifest requests in all.
    ASSERT_EQ(requests.size(), 6u);
    std::multiset<std::string> scopes;
    for (const auto& request : requests) scopes.insert(request["query"]["scope"].get<std::string>());
    EXPECT_EQ(scopes.count("themes"), 3u);
    EXPECT_EQ(scopes.count("plugins"), 3u);
}

TEST_F(DriftReportTest, AFailingHalfKeepsTheLastReportAndStopsTheOther) {
    world.server.putFile("plugins/akismet/a.php", "a");
    DriftReportController controller(world.state, world.site);
    check(controller);
    ASSERT_TRUE(controller.items());
    // A copy of the good report, to show that later failed checks leave it untouched.
    const auto report = *controller.items();
    const auto checkedAt = controller.checkedAt();

    // Themes fail at once while plugins would take long: the check ends without waiting.
    auto themes = test::fault::status(500, "themes broke");
    themes["query"] = {{"scope", "themes"}};
    auto plugins = test::fault::delay(std::chrono::milliseconds(20000));
    plugins["query"] = {{"scope", "plugins"}};
    world.server.injectFault("/manifest", plugins);
    world.server.injectFault("/manifest", themes);
    controller.startCheck();
    // An order, not a wait: the check ends well before the slow half could have answered.
    ASSERT_TRUE(waitUntil([&] { return !controller.isChecking(); }, 10000));
    EXPECT_EQ(controller.errorMessage(), "Server error (500): themes broke");
    EXPECT_EQ(controller.items(), report);
    EXPECT_EQ(controller.checkedAt(), checkedAt);

    // Now only plugins fail, with 503, while themes answer normally; the failing half's error is
    // shown and the earlier report is still kept.
    world.server.clearFaults();
    plugins = test::fault::status(503, "plugins broke");
    plugins["query"] = {{"scope", "plugins"}};
    world.server.injectFault("/manifest", plugins);
    check(controller);
    EXPECT_EQ(controller.errorMessage(), "Server error (503): plugins broke");
    EXPECT_EQ(controller.items(), report);
}

TEST_F(DriftReportTest, TheLocalHalfIsBuiltWhileTheRemoteHalvesAreFetched) {
    writeLocal("plugins/akismet/a.php", "a");
    world.server.putFile("plugins/akismet/a.php", "a");
    // The gate holds the builder inside the check until the test opens it, after it has seen the
    // builder start.
    test::Gate localBuilt;
    std::atomic<bool> building{false};
    DriftReportController controller(world.state, world.site);
    // The replacement builder flags that it started, blocks on the gate, then builds the real
    // manifest, so the result matches a normal check.
    controller.setLocalManifestBuilder([&](const std::filesystem::path& root, const std::vector<std::string>& scopes) {
        building = true;
        localBuilt.wait();
        return LocalManifest::build(root, scopes);
    });
    // Both manifest requests are held back 6 s, longer than the 5 s the next wait allows.
    world.server.injectFault("/manifest", test::fault::delay(std::chrono::milliseconds(6000)), 2);
    controller.startCheck();
    // An order, not a wait: the local half starts before the remote halves can have answered.
    ASSERT_TRUE(waitUntil([&] { return building.load(); }, 5000));
    localBuilt.open();
    ASSERT_TRUE(waitUntil([&] { return !controller.isChecking(); }));
    ASSERT_TRUE(controller.items());
    // a.php holds "a" on both sides, so nothing drifts.
    EXPECT_TRUE(controller.driftedItems().empty());
}

TEST_F(DriftReportTest, AnEnvironmentChangeKeepsTheRunningCheck) {
    writeLocal("themes/quill/style.css", "local");
    DriftReportController controller(world.state, world.site);
    // Each of the two manifest requests is held 500 ms, so the check is still running when the
    // site changes.
    world.server.injectFault("/manifest", test::fault::delay(std::chrono::milliseconds(500)), 2);
    controller.startCheck();
    Site staging = world.site;
    staging.remoteSyncConfig->environment = RemoteEnvironment::staging;
    // Only the environment differs and the remote URL is the same, so the running check goes on
    // and its report is kept.
    controller.setSite(staging);
    EXPECT_TRUE(controller.isChecking());
    ASSERT_TRUE(waitUntil([&] { return !controller.isChecking(); }));
    ASSERT_TRUE(controller.items());  // the report of the same remote is shown

    Site elsewhere = staging;
    elsewhere.remoteSyncConfig->remoteURL = "https://elsewhere.example";
    controller.startCheck();
    // A different remote URL drops the running check at once: isChecking is false right away, with
    // no wait.
    controller.setSite(elsewhere);  // another remote: the running check is not shown
    EXPECT_FALSE(controller.isChecking());
}

TEST_F(DriftReportTest, NoKeyOrNoConnectionSendsNothing) {
    // Without the key the check fails with the keychain's own message.
    KeychainHelper::remove(world.account);
    DriftReportController controller(world.state, world.site);
    check(controller);
    EXPECT_EQ(controller.errorMessage(), "Keychain item not found.");
    Site unconnected = world.site;
    // Without any remote config the check fails earlier, with its own message.
    unconnected.remoteSyncConfig.reset();
    controller.setSite(unconnected);
    check(controller);
    EXPECT_EQ(controller.errorMessage(), "No API key configured for this site.");
    EXPECT_FALSE(controller.items());
    // Neither failure reached the server: no manifest request was made.
    EXPECT_TRUE(world.server.requestsTo("/manifest").empty());
}

TEST_F(DriftReportTest, TheCardListsDriftFirstAndFoldsTheInSyncItems) {
    writeLocal("plugins/akismet/a.php", "a");
    writeLocal("plugins/same/s.php", "s");
    writeLocal("themes/twenty/style.css", "t");
    // Only akismet differs, so one item drifts; same and twenty match, giving two in sync.
    world.server.putFile("plugins/akismet/a.php", "b");
    world.server.putFile("plugins/same/s.php", "s");
    world.server.putFile("themes/twenty/style.css", "t");
    DriftReportView view(world.state, world.site);
    view.resize(700, 400);
    view.show();
    auto* button = view.findChild<QPushButton*>("checkButton");
    EXPECT_EQ(button->text(), "Check Drift");
    EXPECT_TRUE(view.findChild<QLabel*>("introLabel")->isVisible());
    button->click();
    // While a check runs, the button is disabled and the intro is hidden.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(view.findChild<QLabel*>("introLabel")->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !view.controller()->isChecking(); }));
    EXPECT_EQ(button->text(), "Re-check");
    EXPECT_TRUE(view.findChild<QLabel*>("checkedLabel")->isVisible());

    const auto visibleRows = [&] {
        int count = 0;
        for (auto* row : view.findChildren<QWidget*>("driftRow")) count += row->isVisible() ? 1 : 0;
        return count;
    };
    // Before the toggle only the one drifted row is visible; the two in-sync rows stay folded.
    ASSERT_TRUE(waitUntil([&] { return visibleRows() == 1; }));
    auto* toggle = view.findChild<QToolButton*>("inSyncToggle");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), "2 in sync");
    toggle->click();
    EXPECT_TRUE(view.controller()->showInSync());
    // After the toggle all three rows show: one drifted and two in sync.
    ASSERT_TRUE(waitUntil([&] { return visibleRows() == 3; }));
    EXPECT_EQ(view.findChild<QLabel*>("driftSummary")->text(), "1 changed");
    // The whole name shows, the kind's badge follows it; the free space lies between the
    // badge and the status.
    for (auto* row : view.findChildren<QWidget*>("driftRow")) {
        auto* name = row->findChild<ElidedLabel*>("driftName");
        auto* kind = row->findChild<CapsuleLabel*>();
        auto* status = row->findChild<QWidget*>("driftStatus");
        ASSERT_TRUE(name && kind && status);
        EXPECT_EQ(name->text(), name->fullText());
        // Where the drawn name ends: its x plus the advance of the full text in the label's font.
        const int nameEnd = name->x() + name->fontMetrics().horizontalAdvance(name->fullText());
        // The kind badge starts at most 20 px after the name's text.
        EXPECT_LE(kind->x() - nameEnd, 20) << name->fullText().toStdString();
        // More than 40 px of free space lies between the badge's right edge and the status.
        EXPECT_GT(status->x() - kind->geometry().right(), 40);
    }
}

}  // namespace
}  // namespace qvrn
