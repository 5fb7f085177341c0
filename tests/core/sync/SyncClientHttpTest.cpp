#include "CaptureSyncError.h"
#include "platform/Gzip.h"
#include "support/FakePluginServer.h"
#include "support/TestFolder.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace qvrn {
namespace {

using test::FakePluginServer;
namespace fault = test::fault;

SyncClient makeClient(const FakePluginServer& server) {
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    return SyncClient(server.remoteUrl(), server.apiKey(), std::move(options));
}

std::string gzipped(const std::string& text) {
    const test::TestFolder folder{"gzip"};
    const auto plain = folder.write("plain", text);
    const auto packed = folder / "packed.gz";
    const int in = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(packed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    gzipStream(in, out, 6);
    ::close(in);
    ::close(out);
    std::string bytes;
    const int back = ::open(packed.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n; (n = ::read(back, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(back);
    return bytes;
}

TEST(SyncClientHttp, CompressedAnswersAreAskedForAndDecoded) {
    // A server that compresses its JSON answers (as many do) left gzip bytes to decode.
    FakePluginServer server;
    const auto client = makeClient(server);
    nlohmann::json answer = fault::rawBytes(gzipped(R"({"files":[],"total_size":0,"count":0})"), "application/json");
    answer["headers"] = {{"Content-Encoding", "gzip"}};
    server.injectFault("/manifest", answer);
    EXPECT_EQ(client.fetchManifest("all").count, 0);
    const auto requests = server.requestsTo("/manifest");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0]["headers"].value("accept-encoding", "").find("gzip"), std::string::npos)
        << requests[0]["headers"].dump();
}

TEST(SyncClientHttp, ARequestSentAgainAfterADroppedConnectionIsSignedAgain) {
    FakePluginServer server;
    const auto client = makeClient(server);
    client.request("GET", "/verify");  // leaves a connection open for reuse
    server.injectFault("/verify", fault::drop());
    client.request("GET", "/verify");
    const auto requests = server.requestsTo("/verify");
    ASSERT_EQ(requests.size(), 3u) << requests.dump();
    EXPECT_NE(requests[1]["headers"]["x-qvrn-nonce"], requests[2]["headers"]["x-qvrn-nonce"]);
    EXPECT_EQ(requests[2]["auth"], "ok");
}

}  // namespace
}  // namespace qvrn
