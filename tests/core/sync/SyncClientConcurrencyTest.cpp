/*
 * Tests that one SyncClient can be shared across threads, and that cancel() ends a call waiting on
 * the server, whether in an exchange or in a rate-limit wait. A worker thread runs the call while
 * the test thread polls the fake server's log and cancels once the request has arrived.
 */
#include "support/FakePluginServer.h"
#include "support/Patience.h"
#include "sync/OperationCancelled.h"
#include "sync/SyncClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qvrn {
namespace {

using namespace std::chrono_literals;
using test::FakePluginServer;
namespace fault = test::fault;

// Diagnostic lines are discarded.
std::unique_ptr<SyncClient> makeClient(const FakePluginServer& server) {
    SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    return std::make_unique<SyncClient>(server.remoteUrl(), server.apiKey(), std::move(options));
}

TEST(SyncClientConcurrency, CallsFromManyThreadsShareOneClient) {
    FakePluginServer server;
    server.putFile("uploads/a.txt", "abc");
    const auto client = makeClient(server);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads of five calls each give the forty /manifest requests checked below. Each call
    // must return the one file and pass the server's auth check.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                try {
                    if (client->fetchManifest("uploads").files.size() != 1) {
                        ++failures;
                    }
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const auto log = server.requestsTo("/manifest");
    EXPECT_EQ(log.size(), 40U);
    for (const auto& entry : log) {
        EXPECT_EQ(entry["auth"], "ok");
    }
}

// Cancels `call` once the server has received its request to `route`, so the cancel meets
// the exchange in flight (or its wait before a retry), never a call not yet begun.
OperationCancelled errorOfCancelledCall(SyncClient& client, const FakePluginServer& server, const std::string& route,
                                        const std::function<void()>& call) {
    // Written by the worker and read only after join, which orders the write before the read.
    std::optional<OperationCancelled> caught;
    std::thread worker([&] {
        try {
            call();
        } catch (const OperationCancelled& error) {
            caught = error;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + test::patience;
    // Polls every 10 ms until the request is logged or test::patience runs out.
    while (server.requestsTo(route).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    client.cancel();
    worker.join();
    if (!caught) {
        ADD_FAILURE() << "the call was not ended";
        // A default OperationCancelled keeps the return type, and the failure is already recorded.
        return {};
    }
    return *caught;
}

TEST(SyncClientConcurrency, CancelEndsAnExchangeInFlight) {
    FakePluginServer server;
    const auto client = makeClient(server);
    // The server delays its answer 20 s, far longer than the wait for the request to be logged.
    server.injectFault("/verify", fault::delay(20s));
    const auto error = errorOfCancelledCall(*client, server, "/verify", [&] { client->request("GET", "/verify"); });
    EXPECT_STREQ(error.what(), "Operation cancelled");
    // Cancellation stays in force: a later call on the same client also throws.
    EXPECT_THROW(client->request("GET", "/verify"), OperationCancelled);
}

TEST(SyncClientConcurrency, CancelCutsARateLimitWaitShort) {
    FakePluginServer server;
    const auto client = makeClient(server);
    server.injectFault("/verify", fault::rateLimit("60"), -1);
    const auto error = errorOfCancelledCall(*client, server, "/verify", [&] { client->request("GET", "/verify"); });
    EXPECT_STREQ(error.what(), "Operation cancelled");
    // Retry-After 60 would hold the client for a minute. A single logged request shows the cancel
    // ended the wait before any retry.
    EXPECT_EQ(server.requestsTo("/verify").size(), 1U);
}

}  // namespace
}  // namespace qvrn
