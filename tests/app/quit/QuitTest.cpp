// Quitting while work runs: a `compose up`, a log stream, a remote call and a worker
// reporting progress. The quitting
// program is a child process (a death test), so that its ending of every child process and
// remote call cannot touch the other tests.
#include "AppTestSupport.h"
#include "platform/Paths.h"
#include "runtime/AppState.h"
#include "runtime/ProgressAdapter.h"
#include "runtime/RunInPool.h"
#include "support/TestFolder.h"
#include "window/QuillhavenApp.h"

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

    if (!waitUntil([&] { return readPids(root).size() == 2 && server.received() && updates > 1000; }, 10'000)) {
        std::_Exit(3);
    }
    std::ofstream(root / "quit-started") << monotonicNanoseconds();
    QuillhavenApp::exitWithoutWaiting(state, 0);
}

TEST(Quit, EndsWithinTwoSecondsWhileAComposeUpALogStreamARemoteCallAndProgressRun) {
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
    EXPECT_LT(ended - started, 2'000'000'000) << "quitting took " << (ended - started) / 1'000'000 << " ms";

    // The child processes went with the application.
    const std::vector<pid_t> pids = readPids(root);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(waitUntil(
        [&] { return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return ::kill(pid, 0) != 0; }); }, 2000));
}

}  // namespace
}  // namespace qvrn
