/*
 * Drives AppState over a scripted docker, a scripted lifecycle and a site store in a temporary
 * folder, and checks what it announces and refuses. Test gates hold the lifecycle in the middle of
 * a call so that busy sites, overlapping queries and the status loop can be observed while work is
 * in flight. The fixture records opened URLs instead of launching a browser, and await turns each
 * callback-taking operation into a call that returns its error. The last test fills the work pool
 * to show that store writes wait for a worker rather than run on the calling thread.
 */
#include "AppTestSupport.h"
#include "runtime/AppState.h"
#include "support/TestFolder.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace qvrn {
namespace {

using test::waitUntil;

// Members are initialised in declaration order. folder, sharedDocker and docker come before store,
// lifecycle and state, so the constructor's initialisers can already use them.
class AppStateTest : public ::testing::Test {
protected:
    AppStateTest()
        : store(std::make_shared<SiteStore>(folder.path())),
          lifecycle(std::make_shared<test::ScriptedLifecycle>(docker)),
          state(store, lifecycle, sharedDocker) {
        state.setUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return true;
        });
    }

    // Gives a site three consecutive ports, so 8080 yields 8080, 8081 and 8082. Tests space sites
    // 100 apart so that no ports are shared.
    Site addSite(const std::string& name, std::int64_t port) {
        Site site = Site::make(name, PHPVersion::php83, WebServer::apache, port, port + 1, port + 2);
        store->add(site);
        return site;
    }

    // Runs one operation of AppState and waits for its `done`.
    std::optional<TaskError> await(const std::function<bool(AppState::Done)>& operation) {
        // EXPECT_TRUE on the operation's return checks that the action was accepted. nullopt is
        // returned on success, so callers write EXPECT_FALSE(await(...)) for an operation that
        // worked.
        bool finished = false;
        std::optional<TaskError> error;
        EXPECT_TRUE(operation([&](const std::optional<TaskError>& e) {
            error = e;
            finished = true;
        }));
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return error;
    }

    test::TestFolder folder{"appstate"};
    std::shared_ptr<test::ScriptedDocker> sharedDocker = std::make_shared<test::ScriptedDocker>();
    test::ScriptedDocker& docker = *sharedDocker;
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<test::ScriptedLifecycle> lifecycle;
    AppState state;
    std::vector<QString> opened;
};

// Every status a start or stop writes, in order.
std::vector<SiteStatus> recordStatuses(AppState& state, const Site& site, const std::function<void()>& action) {
    std::vector<SiteStatus> seen;
    QObject::connect(&state, &AppState::siteStatusesChanged, &state, [&](const QString& id) {
        if (id.toStdString() == site.id) seen.push_back(state.status(site.id));
    });
    action();
    QObject::disconnect(&state, &AppState::siteStatusesChanged, &state, nullptr);
    return seen;
}

TEST_F(AppStateTest, StartAndStopWriteTheirStatusSequences) {
    const Site site = addSite("Blog", 8080);
    struct Case {
        std::string action;
        bool fails;
        std::vector<SiteStatus> expected;
    };
    const std::vector<Case> cases{
        {"start", false, {SiteStatus::starting, SiteStatus::running}},
        {"start", true, {SiteStatus::starting, SiteStatus::error}},
        {"stop", false, {SiteStatus::stopping, SiteStatus::stopped}},
        {"stop", true, {SiteStatus::stopping, SiteStatus::error}},
    };
    for (const Case& c : cases) {
        // failNext makes only the next call of that action fail, with this message, which the test
        // then expects to find in the returned error.
        if (c.fails) lifecycle->failNext(c.action, "compose exploded");
        std::optional<TaskError> error;
        const auto seen = recordStatuses(state, site, [&] {
            error = await([&](AppState::Done done) {
                return c.action == "start" ? state.startSite(site, done) : state.stopSite(site, done);
            });
        });
        EXPECT_EQ(seen, c.expected) << c.action << (c.fails ? " failing" : "");
        EXPECT_EQ(error.has_value(), c.fails);
        if (error) {
            EXPECT_NE(error->message.find("compose exploded"), std::string::npos);
        }
        // Whether the action succeeded or failed, the site must no longer be busy once done has
        // run.
        EXPECT_FALSE(state.isSiteBusy(site.id));
    }
}

// The gate holds Blog's start in flight, so every other action on Blog is refused while Shop's
// stop still goes through.
TEST_F(AppStateTest, ASecondActionOnABusySiteIsRefused) {
    const Site site = addSite("Blog", 8080);
    const Site other = addSite("Shop", 9080);
    test::Gate gate;
    lifecycle->gate = &gate;
    bool started = false;
    ASSERT_TRUE(state.startSite(site, [&](const auto&) { started = true; }));
    EXPECT_TRUE(state.isSiteBusy(site.id));
    EXPECT_FALSE(state.stopSite(site));
    EXPECT_FALSE(state.deleteSite(site, true));
    EXPECT_FALSE(state.startSite(site));
    EXPECT_TRUE(state.stopSite(other));  // another site is not held up
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return started && !state.isSiteBusy(other.id); }));
    EXPECT_FALSE(state.isSiteBusy(site.id));
    auto calls = lifecycle->calls();
    // Sorted because the two lifecycle calls run at the same time, and either may be recorded
    // first.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"start Blog", "stop Shop"}));
}

TEST_F(AppStateTest, DeleteMovesTheSelectionOnlyWhenTheSelectedSiteGoes) {
    const Site a = addSite("A", 8080);
    const Site b = addSite("B", 8180);
    const Site c = addSite("C", 8280);

    state.setSelectedSiteID(a.id);
    state.setSiteStatus(b.id, SiteStatus::running);
    EXPECT_FALSE(await([&](auto done) { return state.deleteSite(b, false, done); }));
    EXPECT_EQ(state.selectedSiteID(), a.id);  // another site went: selection kept
    // A successful delete also drops the site's status entry.
    EXPECT_FALSE(state.siteStatuses().contains(b.id));

    EXPECT_FALSE(await([&](auto done) { return state.deleteSite(a, true, done); }));
    EXPECT_EQ(state.selectedSiteID(), c.id);  // the first remaining site

    lifecycle->failNext("delete", "volume in use");
    state.setSiteStatus(c.id, SiteStatus::running);
    // A delete that fails returns an error and changes nothing: the store, the status and the
    // selection are all kept.
    EXPECT_TRUE(await([&](auto done) { return state.deleteSite(c, false, done); }));
    EXPECT_EQ(store->sites().size(), 1u);  // a failed delete changes nothing
    EXPECT_EQ(state.status(c.id), SiteStatus::running);
    EXPECT_EQ(state.selectedSiteID(), c.id);

    EXPECT_FALSE(await([&](auto done) { return state.deleteSite(c, false, done); }));
    EXPECT_EQ(state.selectedSiteID(), std::nullopt);  // the only site went
    EXPECT_TRUE(store->sites().empty());
    // The true flag is recorded as "delete+files". The failed delete of C is listed as well as the
    // retry.
    EXPECT_EQ(lifecycle->calls(), (std::vector<std::string>{"delete B", "delete+files A", "delete C", "delete C"}));
}

// Two failed checks leave availability false as it began, so it is never announced, and the error
// is announced only once. Once Docker runs, availability changes once and clearing the error is
// the second error change.
TEST_F(AppStateTest, DockerCheckAnnouncesOnlyRealChanges) {
    QSignalSpy available(&state, &AppState::dockerAvailabilityChanged);
    QSignalSpy errors(&state, &AppState::dockerCheckErrorChanged);
    auto check = [&] {
        bool done = false;
        state.checkDocker([&] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
    };
    docker.setRunning(false);
    check();
    check();
    EXPECT_FALSE(state.isDockerAvailable());
    EXPECT_EQ(state.dockerCheckError(), std::string(DockerError::dockerNotRunning().what()));
    EXPECT_EQ(available.count(), 0);  // false at start, false still
    EXPECT_EQ(errors.count(), 1);  // the same message twice announces once

    docker.setRunning(true);
    check();
    EXPECT_TRUE(state.isDockerAvailable());
    EXPECT_EQ(state.dockerCheckError(), std::nullopt);
    EXPECT_EQ(available.count(), 1);
    EXPECT_EQ(errors.count(), 2);
}

// The gate holds A's query while B is removed. B is then never written, and maxInFlight of 1 shows
// the queries ran one after the other. A pass writes statuses and announces each time, even when
// nothing changed.
TEST_F(AppStateTest, RefreshPassesQueryOneSiteAfterAnotherAndIgnoreDeletedSites) {
    QSignalSpy statuses(&state, &AppState::siteStatusesChanged);
    bool done = false;
    state.refreshAllStatuses([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(statuses.count(), 0);  // no sites, no announcement

    const Site a = addSite("A", 8080);
    const Site b = addSite("B", 8180);
    lifecycle->setStatus(a.id, SiteStatus::running);
    test::Gate gate;
    lifecycle->gate = &gate;
    done = false;
    state.refreshAllStatuses([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    store->remove(b.id);  // B is deleted while the pass runs
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(lifecycle->maxInFlight(), 1);  // B's query waited for A's to be written
    EXPECT_EQ(state.status(a.id), SiteStatus::running);
    EXPECT_FALSE(state.siteStatuses().contains(b.id));

    // Writing the same status again still announces.
    statuses.clear();
    done = false;
    state.refreshAllStatuses([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(statuses.count(), 1);
}

// Three start-up tasks, as three windows would run, must start only one status loop, and only
// after their own refreshes have passed the gate. The loop's 30 ms interval lets eight lifecycle
// calls gather quickly. docker.checks of 3 shows that each task checks Docker once.
TEST_F(AppStateTest, StartupTasksOfSeveralWindowsStartOneStatusLoop) {
    const Site a = addSite("A", 8080);
    state.setStatusLoopInterval(std::chrono::milliseconds(30));
    // The three start-up refreshes are held until the loop's calls can be told apart from
    // theirs: a window's own refresh may overlap the loop, the loop's passes never overlap.
    test::Gate startup;
    lifecycle->gate = &startup;
    for (int window = 0; window < 3; ++window) state.runStartupTask();
    ASSERT_TRUE(waitUntil([&] { return startup.waiting() == 3; }));
    EXPECT_FALSE(state.isStatusLoopRunning());
    lifecycle->gate = nullptr;
    lifecycle->resetMaxInFlight();
    startup.open();
    ASSERT_TRUE(waitUntil([&] { return state.isStatusLoopRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return lifecycle->calls().size() >= 8; }));
    EXPECT_EQ(lifecycle->maxInFlight(), 1);
    // A pass held up holds up the loop: no second loop starts a pass meanwhile.
    test::Gate gate;
    lifecycle->gate = &gate;
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    // A second waiter within 200 ms would mean another pass started while one was held.
    EXPECT_FALSE(waitUntil([&] { return gate.waiting() > 1; }, 200));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 0; }));
    lifecycle->gate = nullptr;
    EXPECT_EQ(docker.checks, 3);
}

TEST_F(AppStateTest, OpensTheLocalAndAdminAddresses) {
    const Site site = addSite("Blog", 8080);
    Site secure = site;
    // Only the copy gets an HTTPS port, which shows that openWPAdmin builds its address from the
    // https port of the site it is given.
    secure.httpsPort = 4430;
    state.openInBrowser(site);
    state.openWPAdmin(secure);
    EXPECT_EQ(opened, (std::vector<QString>{"http://localhost:8080", "https://localhost:4430/wp-admin/"}));
}

TEST_F(AppStateTest, SelectedSiteFollowsTheStore) {
    QSignalSpy selection(&state, &AppState::selectedSiteIDChanged);
    const Site site = addSite("Blog", 8080);
    state.setSelectedSiteID(site.id);
    // Setting the id that is already selected does not announce again, hence the count of one.
    state.setSelectedSiteID(site.id);
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(state.selectedSite()->name, "Blog");
    store->remove(site.id);
    EXPECT_EQ(state.selectedSite(), std::nullopt);
}

// The store's writes are fsync'ed: they wait for a worker of the pool, never hold the GUI thread.
TEST_F(AppStateTest, TheSiteListIsWrittenOnThePoolNotOnTheGuiThread) {
    // Every worker waits at the gate; they hold it, so it outlives a failed assertion.
    auto gate = std::make_shared<test::Gate>();
    // Opens the gate on leaving scope, even when an ASSERT returns early, so the pool's workers
    // are never left blocked.
    struct Opener {
        std::shared_ptr<test::Gate> gate;
        ~Opener() { gate->open(); }
    } opener{gate};
    int held = 0;
    while (workPool().tryStart([gate] { gate->wait(); })) ++held;
    ASSERT_GT(held, 0);
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == held; }));

    const auto written = [&](const std::string& id) {
        std::ifstream file(store->storeURL());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text.find(id) != std::string::npos;
    };
    const Site site = addSite("Blog", 8080);  // returns with every worker busy
    EXPECT_TRUE(store->site(site.id));
    // The site is already in memory, but its write waits for a free worker, so the file does not
    // show it until the gate opens.
    EXPECT_FALSE(written(site.id));
    gate->open();
    EXPECT_TRUE(waitUntil([&] { return written(site.id); }));
}

}  // namespace
}  // namespace qvrn
