/*
 * Tests how SyncClient maps HTTP answers to SyncError, retries rate-limited calls and sends
 * bodies, against a fake plugin server that injects faults for each path. Each client gets a
 * sleeper from RecordedWaits, so retry waits are recorded instead of slept and can be compared
 * exactly. The server keeps a request log for each path with headers, auth outcome and body
 * lengths, and the tests read it after the call to see what was actually sent.
 */
#include "CaptureSyncError.h"
#include "support/FakePluginServer.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>

namespace qvrn {
namespace {

using namespace std::chrono_literals;
using test::captureSyncError;
using test::FakePluginServer;
namespace fault = test::fault;

// Records the rate-limit waits instead of sleeping.
struct RecordedWaits {
    // Serializes appends made through the sleeper. Tests read waits without the lock, and only
    // after the client call has returned.
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;

    // The returned function captures this, so the recorder must outlive every client holding it.
    // Fixture members outlive the clients made in a test body.
    Sleeper sleeper() {
        return [this](std::chrono::milliseconds wait) {
            const std::lock_guard lock(mutex);
            waits.push_back(wait);
        };
    }
};

class SyncClientTransport : public ::testing::Test {
protected:
    // Timeouts and limits fall back to HttpSession's defaults, and every client shares the
    // fixture's recorder.
    std::unique_ptr<SyncClient> makeClient(const std::string& remote, HttpSession::Timeouts timeouts = {},
                                           HttpSession::Limits limits = {}) {
        SyncClientOptions options;
        options.sleeper = recorded.sleeper();
        options.timeouts = timeouts;
        options.limits = limits;
        options.diagnostics = [](const std::string&) {};
        return std::make_unique<SyncClient>(remote, server.apiKey(), std::move(options));
    }

    FakePluginServer server;
    RecordedWaits recorded;
};

TEST_F(SyncClientTransport, StatusMapping) {
    struct Case {
        nlohmann::json fault;
        SyncError::Case errorCase;
        std::int64_t code;
        const char* what;
    };
    // A 401 or 403 becomes authenticationFailed with code 0. Its detail is the JSON message when
    // that message is a string, and "Unauthorized" otherwise. Any other status becomes
    // serverError, with the status as the code and either the message or "HTTP <status>" as the
    // detail. A 302 is reported, not followed.
    const Case cases[] = {
        {fault::status(401, "Invalid signature"), SyncError::Case::authenticationFailed, 0,
         "Authentication failed: Invalid signature"},
        {fault::rawBody("<html>Forbidden</html>", "text/html", 403), SyncError::Case::authenticationFailed, 0,
         "Authentication failed: Unauthorized"},
        {fault::status(500), SyncError::Case::serverError, 500, "Server error (500): HTTP 500"},
        {fault::json({{"message", 7}}, 404), SyncError::Case::serverError, 404, "Server error (404): HTTP 404"},
        {fault::status(418, "teapot"), SyncError::Case::serverError, 418, "Server error (418): teapot"},
        {fault::status(302), SyncError::Case::serverError, 302, "Server error (302): HTTP 302"},
    };
    const auto client = makeClient(server.remoteUrl());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        server.injectFault("/verify", c.fault);
        const auto error = captureSyncError([&] { client->request("GET", "/verify"); });
        EXPECT_EQ(error.errorCase(), c.errorCase);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_STREQ(error.what(), c.what);
    }
    // None of these statuses is retried, so the sleeper never ran.
    EXPECT_TRUE(recorded.waits.empty());
}

TEST_F(SyncClientTransport, SevenRateLimitAnswersWaitExponentiallyThenFail) {
    // Seven 429 answers use up every attempt. The waits start at 2s and double, capped at 60s, so
    // the sixth wait is 60s instead of 64s, and no wait follows the seventh failure.
    server.injectFault("/manifest", fault::rateLimit(), 7);
    const auto client = makeClient(server.remoteUrl());
    const auto error = captureSyncError([&] { client->fetchManifest("all"); });
    EXPECT_STREQ(error.what(), "Server error (429): Rate limit exceeded");
    EXPECT_EQ(error.code(), 429);
    EXPECT_EQ(recorded.waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s, 60s}));

    const auto log = server.requestsTo("/manifest");
    ASSERT_EQ(log.size(), 7U);
    // Each retry is signed afresh. Seven distinct nonces, all accepted, show that no attempt
    // reused the previous headers.
    std::set<std::string> nonces;
    for (const auto& entry : log) {
        nonces.insert(entry["headers"]["x-qvrn-nonce"].get<std::string>());
        EXPECT_EQ(entry["auth"], "ok");
    }
    EXPECT_EQ(nonces.size(), 7U);
}

TEST_F(SyncClientTransport, SuccessAfterSomeRateLimitAnswersEndsTheCall) {
    // Three 429 answers cost three waits; the fourth request succeeds and ends the retries.
    server.injectFault("/manifest", fault::rateLimit(), 3);
    const auto client = makeClient(server.remoteUrl());
    EXPECT_NO_THROW(client->fetchManifest("all"));
    EXPECT_EQ(recorded.waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
    EXPECT_EQ(server.requestsTo("/manifest").size(), 4U);
}

TEST_F(SyncClientTransport, RetryAfterHeaderSetsTheWait) {
    // A Retry-After value in seconds replaces the backoff. "0" and "0.5" are raised to 1s, "2.5"
    // keeps its fraction as 2500ms, "90" is capped at 60s, and surrounding spaces are ignored. A
    // date, a word or NaN falls back to the first backoff wait of 2s.
    const std::pair<const char*, std::chrono::milliseconds> cases[] = {
        {"0", 1s},    {"0.5", 1s}, {"2.5", 2500ms}, {"90", 60s}, {" 7 ", 7s}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2s},
        {"soon", 2s}, {"NaN", 2s},
    };
    const auto client = makeClient(server.remoteUrl());
    for (const auto& [header, wait] : cases) {
        SCOPED_TRACE(header);
        // Cleared for each case, because the single injected fault yields one wait and then a
        // success.
        recorded.waits.clear();
        server.injectFault("/verify", fault::rateLimit(std::string(header)));
        client->request("GET", "/verify");
        EXPECT_EQ(recorded.waits, std::vector<std::chrono::milliseconds>{wait});
    }
    server.clearRequests();
    // The final message comes from the server's last answer, not from a fixed rate-limit text.
    server.injectFault("/verify", fault::status(429, "Slow down"), 7);
    EXPECT_STREQ(captureSyncError([&] { client->request("GET", "/verify"); }).what(), "Server error (429): Slow down");
}

TEST_F(SyncClientTransport, AnEmptyBodyIsStillABody) {
    const auto client = makeClient(server.remoteUrl());
    // An empty string is still a body: it is sent with a JSON content type and a zero length, and
    // the call is expected to throw.
    EXPECT_THROW(client->request("POST", "/files/finalize", {}, std::string()), SyncError);
    const auto log = server.requestsTo("/files/finalize");
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["content_type"], "application/json");
    EXPECT_EQ(log[0]["content_length"], 0);
    EXPECT_EQ(log[0]["auth"], "ok");  // signed over the timestamp and the nonce alone
    // No body hash header is sent when the body has zero bytes.
    EXPECT_FALSE(log[0]["headers"].contains("x-qvrn-body-sha256"));
}

TEST_F(SyncClientTransport, UploadRetriesStreamTheFileAgain) {
    const auto path = server.stateFolder() / "again.bundle";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(100000, 'b');
    }
    // Two refusals, each asking for a one-second wait, so the upload is sent three times in all.
    server.injectFault("/files/archive", fault::rateLimit("1"), 2);
    const auto client = makeClient(server.remoteUrl());
    try {
        client->uploadFile("/files/archive", path, "application/x-qvrn-bundle", "0");
    } catch (const SyncError&) {
        // The fake refuses the hash; what matters is what arrived.
    }
    const auto log = server.requestsTo("/files/archive");
    ASSERT_EQ(log.size(), 3U);
    // Every attempt carried all 100000 bytes, so the file is streamed from the start again for
    // each retry.
    for (const auto& entry : log) {
        EXPECT_EQ(entry["body_length"], 100000);
    }
}

}  // namespace
}  // namespace qvrn
