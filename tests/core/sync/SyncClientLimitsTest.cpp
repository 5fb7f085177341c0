/*
 * Tests the limits SyncClient puts on its HTTP session. These cover idle and first-byte timeouts,
 * a cap on answers held in memory, how much of an error answer is read, cancelling an export that
 * has not begun, and that failed downloads leave no pull file. Each test builds a heap client with
 * chosen Timeouts and Limits and silenced diagnostics, then has the FakePluginServer delay, stall,
 * drop or replace answers. HeardWaits collects the wait reports a download's observer sends, so a
 * test can inspect them afterwards or block on another thread until the first one arrives.
 */
#include "CaptureSyncError.h"
#include "platform/TempFiles.h"
#include "support/FakePluginServer.h"
#include "sync/OperationCancelled.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qvrn {
namespace {

using namespace std::chrono_literals;
using test::captureSyncError;
using test::FakePluginServer;
namespace fault = test::fault;

// Returned on the heap so lambdas and a second thread can share the client through a pointer;
// Limits default to a default-constructed value.
std::unique_ptr<SyncClient> makeClient(const FakePluginServer& server, HttpSession::Timeouts timeouts,
                                       HttpSession::Limits limits = {}) {
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    options.timeouts = timeouts;
    options.limits = limits;
    return std::make_unique<SyncClient>(server.remoteUrl(), server.apiKey(), std::move(options));
}

// Counts only temp files whose names start with qvrn-pull-; rfind at position 0 is a prefix test.
std::size_t pulledFileCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(privateTempFolder())) {
        count += entry.path().filename().string().rfind("qvrn-pull-", 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(SyncClientLimits, AStalledAnswerTimesOut) {
    FakePluginServer server;
    const auto client = makeClient(server, {.idle = 300ms});
    // Without the idle limit the call would succeed once the delay is over.
    server.injectFault("/verify", fault::delay(8s));
    // 300 ms of silence ends the wait long before the 8 s delay would finish.
    const auto error = captureSyncError([&] { client->request("GET", "/verify"); });
    EXPECT_EQ(error.errorCase(), SyncError::Case::connectionFailed);
    EXPECT_STREQ(error.what(), "Connection failed: The request timed out.");
}

TEST(SyncClientLimits, ADroppedConnectionFailsTheCall) {
    FakePluginServer server;
    const auto client = makeClient(server, {});
    // -1 keeps dropping every attempt, so any retry fails too and the error reaches the caller.
    server.injectFault("/verify", fault::drop(), -1);
    EXPECT_EQ(captureSyncError([&] { client->request("GET", "/verify"); }).errorCase(),
              SyncError::Case::connectionFailed);
}

TEST(SyncClientLimits, AnswersHeldInMemoryAreCapped) {
    FakePluginServer server;
    // Forty files make the manifest JSON larger than the 1024-byte cap set below.
    for (int i = 0; i < 40; ++i) {
        server.putFile("uploads/file-" + std::to_string(i) + ".txt", "x");
    }
    HttpSession::Limits limits;
    limits.maxAnswerBytes = 1024;
    const auto client = makeClient(server, {}, limits);
    const auto error = captureSyncError([&] { client->fetchManifest("uploads"); });
    EXPECT_EQ(error.errorCase(), SyncError::Case::connectionFailed);
    // The error text must name the cap.
    EXPECT_NE(std::string(error.what()).find("1024"), std::string::npos) << error.what();

    // A file download is not held in memory and so not capped.
    const auto pulled = client->exportDatabaseToFile("all");
    EXPECT_GT(std::filesystem::file_size(pulled), 0U);
    std::filesystem::remove(pulled);
}

TEST(SyncClientLimits, OnlyTheStartOfAnErrorAnswerIsRead) {
    FakePluginServer server;
    const auto client = makeClient(server, {});
    // A body of about 200 KiB; the expected text falls back to "HTTP 500", showing the unfinished
    // JSON message is not used.
    const std::string huge = R"({"message":")" + std::string(200 * 1024, 'm') + R"("})";
    server.injectFault("/verify", fault::rawBody(huge, "application/json", 500));
    EXPECT_STREQ(captureSyncError([&] { client->request("GET", "/verify"); }).what(), "Server error (500): HTTP 500");
}

TEST(SyncClientLimits, AFailedDownloadLeavesNoFile) {
    FakePluginServer server;
    const auto client = makeClient(server, {});
    const auto before = pulledFileCount();
    server.injectFault("/files/archive/pull", fault::status(500, "broken"));
    EXPECT_STREQ(captureSyncError([&] { client->pullArchive({"a"}, false); }).what(), "Server error (500): broken");
    // After a plain 500, every attempt is dropped; neither failure may leave a qvrn-pull- file
    // behind.
    server.injectFault("/files/archive/pull", fault::drop(), -1);
    EXPECT_THROW(client->pullArchive({"a"}, false), SyncError);
    EXPECT_EQ(pulledFileCount(), before);
}

// What a download's wait observer heard: the reported waits, then nullopt at the end.
struct HeardWaits {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::chrono::milliseconds>> reports;

    // The lambda captures this, so HeardWaits must outlive the download calling it; notify_all
    // runs after the lock is released so a woken waiter can take it at once.
    HttpSession::WaitObserver observer() {
        return [this](std::optional<std::chrono::milliseconds> waited) {
            {
                const std::lock_guard lock(mutex);
                reports.push_back(waited);
            }
            changed.notify_all();
        };
    }
};

TEST(SyncClientLimits, AnExportMayTakeLongToBeginButNotStallOnceBegun) {
    FakePluginServer server;
    // firstByte covers the wait before an answer starts, while idle bounds gaps once bytes are
    // flowing.
    const auto client = makeClient(server, {.idle = 300ms, .firstByte = 20s});

    // Longer than the idle limit before the first byte: the export and a bundle still come.
    server.injectFault("/database", fault::delay(2500ms));
    HeardWaits heard;
    const ScopedTempPath dump(client->exportDatabaseToFile("all", heard.observer()));
    EXPECT_GT(std::filesystem::file_size(dump.path()), 0U);
    // A 2500 ms delay with reports about once a second yields at least one wait of a second or
    // more, then the closing nullopt.
    ASSERT_GE(heard.reports.size(), 2u) << "about one a second, then the end";
    EXPECT_GE(heard.reports.front().value_or(0ms), 1s);
    EXPECT_EQ(heard.reports.back(), std::nullopt);
    server.putFile("uploads/a.txt", "a");
    server.injectFault("/files/archive/pull", fault::delay(1500ms));
    // The 1500 ms delay on the bundle pull also exceeds idle but stays under firstByte, so the
    // pull succeeds.
    const ScopedTempPath bundle(client->pullArchive({"uploads/a.txt"}, false));

    // The long wait is only for these answers, and only before their first byte.
    server.injectFault("/verify", fault::delay(1500ms));
    EXPECT_STREQ(captureSyncError([&] { client->request("GET", "/verify"); }).what(),
                 "Connection failed: The request timed out.");
    // A stall after the answer has begun is held to the 300 ms idle limit rather than firstByte.
    server.injectFault("/database", fault::stall(10, 3s));
    EXPECT_STREQ(captureSyncError([&] { client->exportDatabaseToFile("all"); }).what(),
                 "Connection failed: The request timed out.");
}

TEST(SyncClientLimits, TheWaitForAnExportToBeginHasItsOwnLimit) {
    FakePluginServer server;
    // With firstByte at 1 s, the 6 s delay fails with the first-byte message instead of the idle
    // one.
    const auto client = makeClient(server, {.idle = 300ms, .firstByte = 1s});
    server.injectFault("/database", fault::delay(6s));
    EXPECT_STREQ(captureSyncError([&] { client->exportDatabaseToFile("all"); }).what(),
                 "Connection failed: The remote did not begin its answer within 1 second.");
}

TEST(SyncClientLimits, CancelEndsTheWaitForAnExport) {
    FakePluginServer server;
    const auto client = makeClient(server, {});
    server.injectFault("/database", fault::delay(20s));
    HeardWaits heard;
    // Waits for the first wait report, so cancel arrives while the export is still waiting for its
    // answer to begin.
    std::thread canceller([&] {
        std::unique_lock lock(heard.mutex);
        heard.changed.wait(lock, [&] { return !heard.reports.empty(); });
        client->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        client->exportDatabaseToFile("all", heard.observer());
        ADD_FAILURE() << "the export was not ended";
    } catch (const OperationCancelled& error) {
        EXPECT_STREQ(error.what(), "Operation cancelled");
    }
    canceller.join();
    // Finishing well under the 20 s delay shows cancel ended the wait rather than the delay
    // running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The observer still receives its closing nullopt when the export is cancelled.
    EXPECT_EQ(heard.reports.back(), std::nullopt);
}

}  // namespace
}  // namespace qvrn
