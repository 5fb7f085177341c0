#include "CaptureSyncError.h"
#include "platform/TempFiles.h"
#include "support/FakePluginServer.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

namespace qvrn {
namespace {

using namespace std::chrono_literals;
using test::captureSyncError;
using test::FakePluginServer;
namespace fault = test::fault;

std::unique_ptr<SyncClient> makeClient(const FakePluginServer& server, HttpSession::Timeouts timeouts,
                                       HttpSession::Limits limits = {}) {
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    options.timeouts = timeouts;
    options.limits = limits;
    return std::make_unique<SyncClient>(server.remoteUrl(), server.apiKey(), std::move(options));
}

std::size_t pulledFileCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(privateTempFolder())) {
        count += entry.path().filename().string().rfind("qvrn-pull-", 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(SyncClientLimits, AStalledAnswerTimesOut) {
    FakePluginServer server;
    HttpSession::Timeouts timeouts;
    timeouts.idle = 300ms;
    const auto client = makeClient(server, timeouts);
    // Without the idle limit the call would succeed once the delay is over.
    server.injectFault("/verify", fault::delay(8s));
    const auto error = captureSyncError([&] { client->request("GET", "/verify"); });
    EXPECT_EQ(error.errorCase(), SyncError::Case::connectionFailed);
    EXPECT_STREQ(error.what(), "Connection failed: The request timed out.");
}

TEST(SyncClientLimits, ADroppedConnectionFailsTheCall) {
    FakePluginServer server;
    const auto client = makeClient(server, {});
    server.injectFault("/verify", fault::drop(), -1);
    EXPECT_EQ(captureSyncError([&] { client->request("GET", "/verify"); }).errorCase(),
              SyncError::Case::connectionFailed);
}

TEST(SyncClientLimits, AnswersHeldInMemoryAreCapped) {
    FakePluginServer server;
    for (int i = 0; i < 40; ++i) {
        server.putFile("uploads/file-" + std::to_string(i) + ".txt", "x");
    }
    HttpSession::Limits limits;
    limits.maxAnswerBytes = 1024;
    const auto client = makeClient(server, {}, limits);
    const auto error = captureSyncError([&] { client->fetchManifest("uploads"); });
    EXPECT_EQ(error.errorCase(), SyncError::Case::connectionFailed);
    EXPECT_NE(std::string(error.what()).find("1024"), std::string::npos) << error.what();

    // A file download is not held in memory and so not capped.
    const auto pulled = client->exportDatabaseToFile("all");
    EXPECT_GT(std::filesystem::file_size(pulled), 0U);
    std::filesystem::remove(pulled);
}

TEST(SyncClientLimits, OnlyTheStartOfAnErrorAnswerIsRead) {
    FakePluginServer server;
    const auto client = makeClient(server, {});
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
    server.injectFault("/files/archive/pull", fault::drop(), -1);
    EXPECT_THROW(client->pullArchive({"a"}, false), SyncError);
    EXPECT_EQ(pulledFileCount(), before);
}

}  // namespace
}  // namespace qvrn
