/*
 * Tests when the HTTP layer lets a TLS certificate go unchecked: only for localhost names, and
 * only when such a name resolves to this computer. A pure name check runs first. Then a fake
 * plugin server with HTTPS on serves a self-signed certificate, which must be accepted for
 * localhost names and refused for an address or any other name. The last test pins name-to-address
 * overrides on an HttpSession to show that a localhost name pointing elsewhere is refused before
 * connecting.
 */
#include "support/FakePluginServer.h"
#include "sync/HttpSession.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::FakePluginServer;

// Diagnostics are swallowed so the tests print nothing, and the API key comes from the server so
// signed requests pass its check.
std::unique_ptr<SyncClient> makeClient(const std::string& remote, const FakePluginServer& server) {
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    return std::make_unique<SyncClient>(remote, server.apiKey(), std::move(options));
}

TEST(SyncClientTls, OnlyLocalhostNamesSkipTheCertificateCheck) {
    // The rule is exact and case-sensitive: "localhost" itself, or a name ending in ".localhost"
    // with a label before that dot. Loopback addresses, upper case and ".localhost" alone keep the
    // normal certificate check.
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},   {"x.localhost", true},  {"a.b.localhost", true}, {"localhost.example.com", false},
        {"xlocalhost", false}, {".localhost", false},  {"LOCALHOST", false},    {"127.0.0.1", false},
        {"[::1]", false},      {"example.com", false},
    };
    for (const auto& [host, skips] : cases) {
        EXPECT_EQ(HttpSession::skipsCertificateCheck(host), skips) << host;
    }
}

class SyncClientTlsServer : public ::testing::Test {
protected:
    static test::FakePluginOptions httpsOptions() {
        test::FakePluginOptions options;
        options.https = true;
        options.secondHost = false;
        return options;
    }
    // Built from httpsOptions() for each test, so every test gets a fresh server listening over
    // HTTPS.
    FakePluginServer server{httpsOptions()};
};

TEST_F(SyncClientTlsServer, SelfSignedCertificateIsAcceptedForLocalhostNames) {
    for (const char* host : {"localhost", "site.localhost"}) {
        SCOPED_TRACE(host);
        // Cleared for each host so the log below counts only this host's request.
        server.clearRequests();
        const auto client = makeClient(server.httpsRemoteUrl(host), server);
        const auto response = client->verify();
        EXPECT_EQ(response.plugin_version, "1.2.0");
        const auto log = server.requestsTo("/verify");
        ASSERT_EQ(log.size(), 1U);
        // The fake records which listener answered, which shows the call went over TLS.
        EXPECT_EQ(log[0]["listener"], "https");
    }
}

TEST_F(SyncClientTlsServer, SelfSignedCertificateIsRefusedForAnyOtherName) {
    const auto client = makeClient("https://127.0.0.1:" + std::to_string(server.httpsPort()), server);
    try {
        client->request("GET", "/verify");
        FAIL() << "accepted";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.errorCase(), SyncError::Case::connectionFailed);
    }
    // Nothing reached the server, so the refusal happened before any request was sent.
    EXPECT_TRUE(server.requestsTo("/verify").empty());
}

TEST_F(SyncClientTlsServer, UncheckedCertificatesAreTakenOnlyFromThisComputer) {
    const std::string port = std::to_string(server.httpsPort());
    // A documentation address: the connection is refused before it is attempted.
    const HttpSession session({}, {},
                              {"far.localhost:" + port + ":192.0.2.1", "near.localhost:" + port + ":127.0.0.1",
                               "example.test:" + port + ":127.0.0.1"});
    // Each override maps a host and port to an address, so all three names reach the server's port
    // without DNS. Only the mapped address separates "near" from "far".
    const auto get = [&](const std::string& host) {
        return session.perform(HttpSession::Request(
            "GET", *RequestUrl::parse("https://" + host + ":" + port + "/wp-json/qvrn/v1/verify/")));
    };
    EXPECT_EQ(get("near.localhost").status, 401);  // reached, unsigned
    try {
        get("far.localhost");
        FAIL() << "connected";
    } catch (const HttpTransportError& error) {
        // The message must say the address is outside this computer, which tells this refusal
        // apart from an ordinary connection failure.
        EXPECT_NE(std::string(error.what()).find("outside this computer"), std::string::npos) << error.what();
    }
    // Any other name is checked normally, even on this computer.
    EXPECT_THROW(get("example.test"), HttpTransportError);
}

}  // namespace
}  // namespace qvrn
