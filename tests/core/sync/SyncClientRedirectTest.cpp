/*
 * Checks how SyncClient follows redirects from a FakePluginServer. It covers which status codes
 * are followed for GET and for other methods, when the x-qvrn- signing headers are kept or
 * stripped, the ten-hop limit, and that non-http locations are refused. Each test injects redirect
 * faults on a route and then reads the server's request log, where every hop is its own entry with
 * method, listener, headers and auth result. The client's sleeper does nothing, so any pause
 * between attempts costs no time.
 */
#include "CaptureSyncError.h"
#include "support/FakePluginServer.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::captureSyncError;
using test::FakePluginServer;
namespace fault = test::fault;

// True as soon as any logged header name starts with x-qvrn-; one such header is enough to fail
// the stripping checks.
bool carriesSigningHeaders(const nlohmann::json& entry) {
    for (const auto& [name, value] : entry["headers"].items()) {
        if (name.rfind("x-qvrn-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Takes the remote separately so a test can start from either the http or the https listener of
// the same server.
std::unique_ptr<SyncClient> makeClient(const std::string& remote, const FakePluginServer& server) {
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    options.sleeper = [](std::chrono::milliseconds) {};
    return std::make_unique<SyncClient>(remote, server.apiKey(), std::move(options));
}

TEST(SyncClientRedirect, SameHostKeepsTheSigningHeaders) {
    FakePluginServer server;
    const auto client = makeClient(server.remoteUrl(), server);
    // For GET, each of these five codes is followed to the same host, still signed and accepted.
    for (const int code : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(code);
        // Clear the log so each code is checked against exactly its own two requests.
        server.clearRequests();
        server.injectFault("/verify", fault::redirect(code, "same"));
        EXPECT_NO_THROW(client->request("GET", "/verify"));
        const auto log = server.requestsTo("/verify");
        ASSERT_EQ(log.size(), 2U);
        EXPECT_EQ(log[1]["method"], "GET");
        EXPECT_TRUE(carriesSigningHeaders(log[1]));
        EXPECT_EQ(log[1]["auth"], "ok");
    }
}

TEST(SyncClientRedirect, AnotherHostGetsNoSigningHeaders) {
    FakePluginServer server;
    const auto client = makeClient(server.remoteUrl(), server);
    server.injectFault("/verify", fault::redirect(302, "second"));
    const auto error = captureSyncError([&] { client->request("GET", "/verify"); });
    // Without signing headers the other host rejects the call, which surfaces as
    // authenticationFailed.
    EXPECT_EQ(error.errorCase(), SyncError::Case::authenticationFailed);
    const auto log = server.requestsTo("/verify");
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[1]["listener"], "second");
    EXPECT_FALSE(carriesSigningHeaders(log[1])) << log[1].dump(2);
}

TEST(SyncClientRedirect, HeadersStayDroppedWhenTheChainComesBack) {
    FakePluginServer server;
    const auto client = makeClient(server.remoteUrl(), server);
    server.injectFault("/verify", fault::redirect(302, "second"));
    // The second hop points back to the original URL; headers stripped at the foreign hop must not
    // come back there.
    server.injectFault("/verify", fault::redirect(302, server.remoteUrl() + "/wp-json/qvrn/v1/verify/"));
    EXPECT_THROW(client->request("GET", "/verify"), SyncError);
    const auto log = server.requestsTo("/verify");
    ASSERT_EQ(log.size(), 3U);
    EXPECT_FALSE(carriesSigningHeaders(log[2]));
}

TEST(SyncClientRedirect, HttpToHttpsOnTheSameHostKeepsThemAndHttpsToHttpDropsThem) {
    test::FakePluginOptions options;
    options.https = true;
    FakePluginServer server(options);

    // Starts on plain http; a 301 to the https listener of the same host keeps the signature and
    // passes auth.
    const auto upgrading = makeClient("http://localhost:" + std::to_string(server.httpPort()), server);
    server.injectFault("/verify", fault::redirect(301, "https"));
    EXPECT_NO_THROW(upgrading->request("GET", "/verify"));
    auto log = server.requestsTo("/verify");
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[1]["listener"], "https");
    EXPECT_EQ(log[1]["auth"], "ok");

    server.clearRequests();
    // Starts on https; moving down to http strips the headers, so the call fails.
    const auto downgrading = makeClient(server.httpsRemoteUrl("localhost"), server);
    server.injectFault("/verify", fault::redirect(301, "http"));
    EXPECT_THROW(downgrading->request("GET", "/verify"), SyncError);
    log = server.requestsTo("/verify");
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[1]["listener"], "http");
    EXPECT_FALSE(carriesSigningHeaders(log[1])) << log[1].dump(2);
}

TEST(SyncClientRedirect, OtherMethodsFollowOnlyTemporaryAndPermanentRedirects) {
    FakePluginServer server;
    const auto client = makeClient(server.remoteUrl(), server);
    const std::vector<std::map<std::string, std::string>> files{{{"path", "a"}, {"expected_hash", "h"}}};

    // For the POST to /files/finalize, 301, 302 and 303 are not followed: the call fails with that
    // code and the server sees a single request.
    for (const int code : {301, 302, 303}) {
        SCOPED_TRACE(code);
        server.clearRequests();
        server.injectFault("/files/finalize", fault::redirect(code, "second"));
        const auto error = captureSyncError([&] { client->finalizeFiles(files); });
        EXPECT_EQ(error.code(), code);
        EXPECT_NE(std::string(error.what()).find("127.0.0.2"), std::string::npos) << error.what();
        EXPECT_EQ(server.requests().size(), 1U);
    }

    // 307 and 308 are followed with the same method and the same JSON body, signed again.
    for (const int code : {307, 308}) {
        SCOPED_TRACE(code);
        server.clearRequests();
        server.injectFault("/files/finalize", fault::redirect(code, "same"));
        EXPECT_NO_THROW(client->finalizeFiles(files));
        const auto log = server.requestsTo("/files/finalize");
        ASSERT_EQ(log.size(), 2U);
        EXPECT_EQ(log[1]["method"], "POST");
        EXPECT_EQ(log[1]["json"], log[0]["json"]);
        EXPECT_EQ(log[1]["auth"], "ok");
    }

    server.clearRequests();
    server.injectFault("/files", fault::redirect(302, "same"));
    // deleteFile's request on /files is also refused on a 302 and fails with that code.
    EXPECT_EQ(captureSyncError([&] { client->deleteFile("a"); }).code(), 302);
}

TEST(SyncClientRedirect, AtMostTenHops) {
    FakePluginServer server;
    const auto client = makeClient(server.remoteUrl(), server);
    // -1 keeps redirecting forever; the first request plus ten followed hops give 11 log entries
    // before the client gives up.
    server.injectFault("/verify", fault::redirect(302, "same"), -1);
    const auto error = captureSyncError([&] { client->request("GET", "/verify"); });
    EXPECT_STREQ(error.what(), "Connection failed: Too many redirects");
    EXPECT_EQ(server.requestsTo("/verify").size(), 11U);
}

TEST(SyncClientRedirect, OnlyHttpLocationsAreFollowed) {
    FakePluginServer server;
    const auto client = makeClient(server.remoteUrl(), server);
    // A file: location is not followed; the call fails with the 302 itself and only one request
    // reaches the server.
    server.injectFault("/verify", fault::redirect(302, "file:///etc/passwd"));
    const auto error = captureSyncError([&] { client->request("GET", "/verify"); });
    EXPECT_EQ(error.code(), 302);
    EXPECT_EQ(server.requests().size(), 1U);
}

}  // namespace
}  // namespace qvrn
