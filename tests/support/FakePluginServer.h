#pragma once

// Runs tests/fakes/plugin_server.py (the stand-in for the companion plugin's signed REST
// API) for one test and drives it.
//
//   qvrn::test::FakePluginServer server;                  // http on 127.0.0.1, and 127.0.0.2
//   server.putFile("uploads/a.txt", "hello");             // the remote site's wp-content
//   server.injectFault("/verify", fault::rateLimit("2"), 3);
//   ... point the client at server.remoteUrl() with server.apiKey() ...
//   auto log = server.requestsTo("/verify");              // what arrived, as JSON
//   EXPECT_EQ(log[0]["auth"], "ok");                      // the signature was accepted
//
// The server checks every signature on its own (see the comment at the top of the script
// for the checks, the request log fields and the fault objects). Files, the dump and
// received uploads live in stateFolder() and are read and written here directly; the
// request log, faults, content items and configuration go through its admin channel
// (/__admin/..., outside the API path). The destructor stops the server and removes the
// state folder.
//
// Starting one costs about half a second (more with https: one openssl key); a suite with
// many tests may share one server (SetUpTestSuite) and call reset() between tests.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn::test {

struct FakePluginOptions {
    // 64 characters, like the keys the plugin hands out.
    std::string apiKey = "qvrnTestKey0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
    std::string prefix;  // a WordPress in a sub-folder, e.g. "/blog"
    bool https = false;  // an https listener on 127.0.0.1 (one openssl run)
    std::string tlsName = "localhost";  // the name in the https certificate
    bool secondHost = true;  // a plain http listener on 127.0.0.2, for cross-host redirects
};

// Builders of the fault objects the server understands; pass them to injectFault.
namespace fault {
nlohmann::json status(int code);  // empty body
nlohmann::json status(int code, std::string message);  // {"code": ..., "message": message}
// 429; retryAfter is the header's text, absent when nullopt.
nlohmann::json rateLimit(std::optional<std::string> retryAfter = std::nullopt);
// to: "same", "https", "http", "second" (127.0.0.2) or an absolute URL.
nlohmann::json redirect(int code, std::string to);
nlohmann::json delay(std::chrono::milliseconds wait);
// Answers normally but pauses for `wait` after the first `afterBytes` bytes of the body.
nlohmann::json stall(std::size_t afterBytes, std::chrono::milliseconds wait);
nlohmann::json json(nlohmann::json body, int code = 200);
nlohmann::json rawBody(std::string body, std::string contentType, int code = 200);  // UTF-8 text
nlohmann::json rawBytes(std::string_view bytes, std::string contentType, int code = 200);  // any bytes
// Answers normally, then sets members (dotted paths, "list.+" appends) and removes others.
nlohmann::json mutate(nlohmann::json set, std::vector<std::string> remove = {});
nlohmann::json drop();  // closes the connection without an answer
// A crafted bundle answer; entries: [{"path": ..., "data": text | "data_base64": ...}].
nlohmann::json bundle(nlohmann::json entries, bool hashes = true, bool gzip = false);
}  // namespace fault

class FakePluginServer {
public:
    // Starts the server and waits until it listens; throws std::runtime_error when it fails.
    explicit FakePluginServer(FakePluginOptions options = {});
    ~FakePluginServer();
    FakePluginServer(const FakePluginServer&) = delete;
    FakePluginServer& operator=(const FakePluginServer&) = delete;

    // Remote site URLs as a user configures them (the client appends /wp-json/qvrn/v1).
    // http://<host>:P[prefix]; "localhost" as host makes an http -> https redirect stay on one host.
    std::string remoteUrl(std::string_view host = "127.0.0.1") const;
    std::string httpsRemoteUrl(std::string_view host = "localhost") const;  // needs options.https
    std::string secondHostRemoteUrl() const;  // http://127.0.0.2:Q[prefix]
    std::string apiBaseUrl() const;  // remoteUrl() + "/wp-json/qvrn/v1"
    int httpPort() const;
    int httpsPort() const;  // 0 without https
    int secondPort() const;  // 0 without the second host
    const std::string& apiKey() const;

    std::filesystem::path stateFolder() const;
    std::filesystem::path wpContent() const;  // the remote site's wp-content
    std::filesystem::path dumpFile() const;  // the remote database dump (plain SQL)
    std::filesystem::path receivedFolder() const;  // uploads as they arrived

    // The request log: every request outside the admin channel, oldest first.
    nlohmann::json requests() const;
    // Only the requests to one API route ("/verify"; a trailing "/" is ignored).
    nlohmann::json requestsTo(std::string_view route) const;
    void clearRequests();

    // Adds a fault for a route; times -1 means every request. method "" matches any. A
    // "query" member in the fault ({"scope": "uploads"}) narrows it to matching requests.
    void injectFault(std::string_view route, nlohmann::json fault, int times = 1, std::string_view method = {});
    void clearFaults();
    // Forgets requests, faults, used nonces, received uploads, TLS errors, the verify
    // override and the configuration. Files, the dump and content items stay.
    void reset();
    // Keys: "time_offset" (seconds added to the server's clock), "max_chunk_bytes" (cap
    // on chunk answers), "dump_gzip" (serve the dump compressed, default true).
    void configure(const nlohmann::json& config);
    // The answer of /verify, verbatim; nullopt restores the default answer.
    void setVerifyResponse(std::optional<nlohmann::json> response);

    // The remote site's files, below wpContent().
    void putFile(std::string_view relativePath, std::string_view bytes,
                 std::optional<std::int64_t> modifiedUnixSeconds = std::nullopt);
    std::optional<std::string> readFile(std::string_view relativePath) const;
    void setDump(std::string_view sql);
    std::string dump() const;
    // [{"kind": "database"|"archive", "name", "size", "sha256", "content_type"}]
    nlohmann::json receivedUploads() const;
    std::string readReceived(std::string_view name) const;

    // Content items are PostPayload objects; each needs post.ID.
    void setContentItems(const nlohmann::json& payloads);
    nlohmann::json contentItems() const;  // {"<id>": payload}
    nlohmann::json tlsErrors() const;  // handshakes the client broke off

    // The signing headers a correct client sends for this body, timestamp and nonce,
    // computed by the server's own implementation (for golden values). With hashBody the
    // body is signed by its SHA-256 and "X-QVRN-Body-Sha256" is included.
    std::map<std::string, std::string> expectedHeaders(std::string_view body, bool hashBody, std::int64_t timestamp,
                                                       std::string_view nonce) const;

    // The admin channel itself: method "GET" or "POST", name below /__admin/.
    nlohmann::json admin(std::string_view method, std::string_view name, const nlohmann::json& body = nullptr) const;
    // What the server wrote to stdout and stderr (for failure messages).
    std::string output() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvrn::test
