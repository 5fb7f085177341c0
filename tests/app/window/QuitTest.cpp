// Quitting while work runs: a `compose up`, a log stream, a remote call, a worker reporting
// progress, a site creation and a database pull. The quitting program is a child process (a
// death test), so that its ending of every child process and remote call cannot touch the
// other tests.
#include "AppTestSupport.h"
#include "panels/site/NewSiteController.h"
#include "panels/site/SiteLogsController.h"
#include "panels/sync/SyncOperationController.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/TempFiles.h"
#include "platform/Uuid.h"
#include "runtime/AppState.h"
#include "runtime/ProgressAdapter.h"
#include "runtime/RunInPool.h"
#include "site/KeychainError.h"
#include "site/KeychainHelper.h"
#include "support/FakePluginServer.h"
#include "support/ProcessTable.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"
#include "window/QuillhavenApp.h"
#include "window/SingleInstance.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

constexpr const char* rootVariable = "QVRN_QUIT_TEST_ROOT";

// A docker whose `compose up` and `logs` never end on their own; each notes its pid first.
void writeSlowDocker(const fs::path& root) {
    std::ofstream script(root / "docker");
    script << "#!/bin/sh\n"
           << "case \" $* \" in\n"
           << "  *\" up \"*|*\" logs \"*) echo $$ >> '" << (root / "pids").string() << "'; echo started;"
           << " exec sleep 600 ;;\n"
           << "esac\n"
           << "exit 0\n";
    script.close();
    fs::permissions(root / "docker", fs::perms::owner_all);
}

std::vector<pid_t> readPids(const fs::path& root) {
    std::ifstream file(root / "pids");
    std::vector<pid_t> pids;
    for (pid_t pid = 0; file >> pid;) pids.push_back(pid);
    return pids;
}

// A loopback server that takes a request and never answers it.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        std::thread([this] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            char buffer[4096];
            if (connection >= 0 && ::read(connection, buffer, sizeof buffer) > 0) received_ = true;
            // Held open, unanswered, until the process ends.
        }).detach();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool received() const { return received_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> received_{false};
};

std::int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs in the child: starts the work, waits until all of it runs, then quits as the
// application does. Never returns.
void runWorkThenQuit(const fs::path& root) {
    writeSlowDocker(root);
    auto docker = std::make_shared<DockerCLI>(ShellRunner::shared(), (root / "docker").string(), "");
    const Paths paths(root / "home", root / "data");
    AppState state(std::make_shared<SiteStore>(paths.dataFolder()), std::make_shared<SiteLifecycle>(*docker, paths),
                   docker);
    const Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 8443, 3306);
    fs::create_directories(paths.sitesRoot() / site.slug);
    state.siteStore().add(site);

    state.startSite(site);
    const std::string folder = (paths.sitesRoot() / site.slug).string();
    runInPool(
        &state,
        [docker, folder, project = site.composeProjectName()] {
            auto stream = docker->logs(folder, project);
            while (stream->next()) {
            }
        },
        [](const TaskResult<void>&) {});
    SilentServer server;
    auto client = state.clients().makeClient(server.url(), std::string(64, 'k'));
    // A transfer's worker reporting progress without pause; quitting must neither wait for
    // the GUI on its behalf nor deadlock with it.
    auto progress = std::make_shared<SyncProgress>();
    ProgressAdapter adapter(progress);
    std::atomic<int> updates{0};
    runInPool(
        &state,
        [progress, client, &updates] {
            // As a transfer does between its requests, until its client is cancelled.
            while (!client->isCancelled()) {
                progress->addTransferredBytes(1);
                progress->log("chunk");
                ++updates;
            }
        },
        [](const TaskResult<void>&) {});

    runInPool(
        &state, [client] { (void)client->verify(); }, [](const TaskResult<void>&) {});

    if (!waitUntil([&] { return readPids(root).size() == 2 && server.received() && updates > 1000; })) {
        std::_Exit(3);
    }
    std::ofstream(root / "quit-started") << monotonicNanoseconds();
    QuillhavenApp::exitWithoutWaiting(state, 0);
}

// How long the quit takes is measured by bench/quit-time, which sets QVRN_QUIT_TIME_FILE.
TEST(Quit, EndsWhileAComposeUpALogStreamARemoteCallAndProgressRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start; it takes the parent's folder.
    std::optional<test::TestFolder> folder;
    if (std::getenv(rootVariable) == nullptr) {
        folder.emplace("quit");
        ::setenv(rootVariable, folder->path().c_str(), 1);
    }
    const fs::path root = std::getenv(rootVariable);

    EXPECT_EXIT(runWorkThenQuit(root), ::testing::ExitedWithCode(0), "");
    const std::int64_t ended = monotonicNanoseconds();
    ::unsetenv(rootVariable);

    std::ifstream startedFile(root / "quit-started");
    std::int64_t started = 0;
    ASSERT_TRUE(startedFile >> started) << "the work never got under way";
    if (const char* times = std::getenv("QVRN_QUIT_TIME_FILE")) {
        std::ofstream(times, std::ios::app) << (ended - started) / 1'000'000 << '\n';
    }

    // The child processes went with the application.
    const std::vector<pid_t> pids = readPids(root);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(waitUntil(
        [&] { return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return ::kill(pid, 0) != 0; }); }));
}

// ---- a termination signal during a creation, a log stream and a database pull

constexpr const char* signalRootVariable = "QVRN_SIGNAL_TEST_ROOT";
constexpr const char* signalSiteVariable = "QVRN_SIGNAL_TEST_SITE";

// The processes of a session: the application under test makes its own, so that whatever
// it started, and whatever those started, can be found after it ended.
std::vector<pid_t> sessionMembers(pid_t session) {
    std::vector<pid_t> members;
    for (const test::ProcessEntry& process : test::listProcesses()) {
        if (process.session == session && !process.isZombie()) members.push_back(process.pid);
    }
    return members;
}

// Runs in the child, as the application runs: starts the three kinds of work, sends itself
// SIGTERM once all of them are under way, and leaves through the application's own quit
// path. Never returns.
void runAppThenTerminate(const fs::path& root, const std::string& siteID) {
    ::setsid();
    std::ofstream(root / "app.pid") << ::getpid();
    const Paths paths(root / "home", root / "data");
    Paths::setCurrent(paths);
    auto sharedDocker = std::make_shared<DockerCLI>(ShellRunner::shared(), (root / "bin" / "docker").string(), "");
    DockerCLI& docker = *sharedDocker;
    AppState state(std::make_shared<SiteStore>(paths.dataFolder()), std::make_shared<SiteLifecycle>(docker, paths),
                   sharedDocker);
    QuillhavenApp app(state);
    SingleInstance instance(QString::fromStdString((root / "run").string()));
    // What an import leaves in the private temporary folder until the application exits.
    const fs::path packageCopy = createTempFile("package.zip");
    std::ofstream(root / "temp-folder") << packageCopy.parent_path().string();

    auto* creation = new NewSiteController(state);
    creation->setSiteName("Fresh");
    creation->createSite();

    const Site site = *state.siteStore().site(siteID);
    auto* logs = new SiteLogsController(sharedDocker, site, &state);
    logs->startStreaming();

    auto pull = SyncOperationController::create(state, site);
    pull->setSyncThemes(false);
    pull->setSyncPlugins(false);
    pull->setSyncUploads(false);
    pull->startSync(SyncOperationController::Operation::pull);

    const fs::path heldPids = root / "docker-state" / "held.pids";
    auto* poll = new QTimer(&state);
    QObject::connect(poll, &QTimer::timeout, [=] {
        std::error_code missing;
        const bool upHeld = fs::file_size(heldPids, missing) > 0 && !missing;
        const bool allRun =
            upHeld && !logs->logs().isEmpty() && pull->progress()->phase() == SyncProgress::Phase::exportingDatabase;
        if (!allRun) return;
        poll->stop();
        ::kill(::getpid(), SIGTERM);
    });
    poll->start(20);
    app.runUntilQuit(instance);
}

TEST(Quit, TerminationSignalUndoesACreationEndsEveryChildAndKeepsThePulledDatabase) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start; it takes the parent's world.
    struct World {
        test::TestEnvironment env;
        test::FakePluginServer server;
        Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 8081, 8082);
        std::string account = "qvrn-quit-signal-" + makeUuid();
        std::string database;
    };
    std::optional<World> world;
    if (std::getenv(signalRootVariable) == nullptr) {
        world.emplace();
        Paths::setCurrent(world->env.paths());
        world->site.remoteSyncConfig =
            RemoteSyncConfig{world->server.remoteUrl(), world->account, RemoteEnvironment::staging};
        KeychainHelper::save(world->server.apiKey(), world->account);
        fs::create_directories(world->site.wpContentPath());
        world->database = world->env.startProject(world->site.composeProjectName());
        world->env.mysql(world->database,
                         "CREATE TABLE wp_options (name VARCHAR(20)); "
                         "INSERT INTO wp_options VALUES ('local')");
        SiteStore(world->env.dataFolder()).add(world->site);
        world->server.setDump(
            "CREATE TABLE wp_options (name VARCHAR(20));\n"
            "INSERT INTO wp_options VALUES ('remote');\n");
        // The download pauses long after the signal; only cancelling ends it.
        world->server.injectFault("/database", test::fault::stall(10, std::chrono::milliseconds(60'000)), 1, "GET");
        world->env.holdDocker("up");
        ::setenv(signalRootVariable, world->env.root().c_str(), 1);
        ::setenv(signalSiteVariable, world->site.id.c_str(), 1);
    }
    const fs::path root = std::getenv(signalRootVariable);

    EXPECT_EXIT(runAppThenTerminate(root, std::getenv(signalSiteVariable)), ::testing::ExitedWithCode(0), "");
    ::unsetenv(signalRootVariable);
    ::unsetenv(signalSiteVariable);

    std::ifstream pidFile(root / "app.pid");
    pid_t app = 0;
    ASSERT_TRUE(pidFile >> app);
    EXPECT_TRUE(waitUntil([&] { return sessionMembers(app).empty(); }))
        << sessionMembers(app).size() << " processes outlived the application";
    const std::vector<int> held = world->env.heldDockerPids();
    ASSERT_EQ(held.size(), 1u) << "the creation's compose up never ran";

    // The creation was undone as a failed one is: no record, no folder, no project.
    const std::vector<Site> sites = SiteStore(world->env.dataFolder()).sites();
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites.front().id, world->site.id);
    EXPECT_FALSE(fs::exists(world->env.sitesRoot() / "fresh"));
    EXPECT_FALSE(world->env.isProjectRunning("qvrn-fresh"));

    // The pull was cancelled before anything reached the local database.
    EXPECT_EQ(world->env.mysql(world->database, "SELECT name FROM wp_options"), "local\n");

    // Nothing of the application's is left behind.
    EXPECT_FALSE(fs::exists(root / "run" / "instance.sock"));
    std::ifstream tempFile(root / "temp-folder");
    std::string tempFolder;
    ASSERT_TRUE(std::getline(tempFile, tempFolder));
    EXPECT_FALSE(fs::exists(tempFolder));

    try {
        KeychainHelper::remove(world->account);
    } catch (const KeychainError&) {
    }
    Paths::setCurrent(Paths::fromEnvironment());
}

// ---- the log clients of a killed run

constexpr const char* killedRootVariable = "QVRN_KILLED_RUN_ROOT";

Site logSite() {
    Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 8081, 8082);
    site.id = "killed-run-site";
    return site;
}

// Runs in the child, as the application runs: follows a site's logs with its record taken
// over, then is killed outright. Never returns.
void followLogsThenGetKilled(const fs::path& root) {
    ::setsid();
    std::ofstream(root / "app.pid") << ::getpid();
    const Paths paths(root / "home", root / "data");
    Paths::setCurrent(paths);
    auto docker = std::make_shared<DockerCLI>(ShellRunner::shared(), (root / "bin" / "docker").string(), "");
    AppState state(std::make_shared<SiteStore>(paths.dataFolder()), std::make_shared<SiteLifecycle>(*docker, paths),
                   docker);
    state.takeOverLogClientRecord(paths.dataFolder() / "log-clients");
    auto* logs = new SiteLogsController(docker, logSite(), &state);
    logs->startStreaming();
    auto* poll = new QTimer(&state);
    QObject::connect(poll, &QTimer::timeout, [=] {
        // Killed only once the client has written all it writes before it waits: a client
        // still writing into the dead run's pipe would end by itself.
        if (logs->logs().size() >= 2) ::kill(::getpid(), SIGKILL);
    });
    poll->start(20);
    QApplication::exec();
    std::_Exit(3);
}

TEST(KilledRun, TheNextStartEndsTheLogClientsItLeft) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<test::TestEnvironment> env;
    if (std::getenv(killedRootVariable) == nullptr) {
        env.emplace();
        Paths::setCurrent(env->paths());
        fs::create_directories(logSite().path());
        ::setenv(killedRootVariable, env->root().c_str(), 1);
    }
    const fs::path root = std::getenv(killedRootVariable);

    EXPECT_EXIT(followLogsThenGetKilled(root), ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(killedRootVariable);
    std::ifstream pidFile(root / "app.pid");
    pid_t app = 0;
    ASSERT_TRUE(pidFile >> app);
    ASSERT_FALSE(sessionMembers(app).empty()) << "the killed run left no log client to end";

    auto docker = std::make_shared<DockerCLI>(ShellRunner::shared(), env->dockerPath(), "");
    AppState next(std::make_shared<SiteStore>(env->dataFolder()),
                  std::make_shared<SiteLifecycle>(*docker, env->paths()), docker);
    next.takeOverLogClientRecord(env->dataFolder() / "log-clients");
    EXPECT_TRUE(waitUntil([&] { return sessionMembers(app).empty(); }))
        << sessionMembers(app).size() << " log clients of the killed run still run";

    // The record now lists only what this run follows.
    auto* logs = new SiteLogsController(docker, logSite(), &next);
    logs->startStreaming();
    ASSERT_TRUE(waitUntil([&] { return !logs->logs().isEmpty(); }));
    std::string recorded = readFile(env->dataFolder() / "log-clients");
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1) << recorded;
    logs->stopStreaming();
    ASSERT_TRUE(waitUntil([&] { return readFile(env->dataFolder() / "log-clients").empty(); }));
    Paths::setCurrent(Paths::fromEnvironment());
}

}  // namespace
}  // namespace qvrn
