// Starts tests/fakes/plugin_server.py and talks to its admin channel over plain HTTP with
// libcurl. See FakePluginServer.h for how tests drive it.

#include "support/FakePluginServer.h"

#include "platform/Crypto.h"
#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "support/Patience.h"

#include <curl/curl.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <utime.h>

namespace qvrn::test {

namespace fault {

// Each builder returns only the fault's own fields; injectFault then adds the route, the count and
// the optional method before posting it.
nlohmann::json status(int code) { return {{"status", code}}; }

nlohmann::json status(int code, std::string message) { return {{"status", code}, {"message", std::move(message)}}; }

// When retryAfter is empty, no retry_after key is sent at all.
nlohmann::json rateLimit(std::optional<std::string> retryAfter) {
    nlohmann::json fault = {{"status", 429}};
    if (retryAfter) fault["retry_after"] = *retryAfter;
    return fault;
}

nlohmann::json redirect(int code, std::string to) { return {{"redirect", code}, {"to", std::move(to)}}; }

nlohmann::json delay(std::chrono::milliseconds wait) { return {{"delay_ms", wait.count()}}; }

nlohmann::json stall(std::size_t afterBytes, std::chrono::milliseconds wait) {
    return {{"stall", {{"after_bytes", afterBytes}, {"ms", wait.count()}}}};
}

nlohmann::json json(nlohmann::json body, int code) { return {{"status", code}, {"json", std::move(body)}}; }

nlohmann::json rawBody(std::string body, std::string contentType, int code) {
    return {{"status", code}, {"body", std::move(body)}, {"content_type", std::move(contentType)}};
}

// The bytes are base64-encoded so that arbitrary binary data survives the JSON transport.
nlohmann::json rawBytes(std::string_view bytes, std::string contentType, int code) {
    return {{"status", code}, {"body_base64", base64Encode(bytes)}, {"content_type", std::move(contentType)}};
}

nlohmann::json mutate(nlohmann::json set, std::vector<std::string> remove) {
    // A null set becomes an empty object, so the server always receives an object there.
    if (set.is_null()) set = nlohmann::json::object();
    return {{"mutate", {{"set", std::move(set)}, {"remove", std::move(remove)}}}};
}

nlohmann::json drop() { return {{"drop", true}}; }

nlohmann::json bundle(nlohmann::json entries, bool hashes, bool gzip) {
    return {{"bundle", {{"entries", std::move(entries)}, {"hashes", hashes}, {"gzip", gzip}}}};
}

}  // namespace fault

namespace {

// The trailing space separates the marker from the JSON with the ports, which runs to the end of
// that line.
constexpr std::string_view readyMarker = "QVRN-FAKE-PLUGIN-READY ";
constexpr auto startTimeout = test::patience;

std::string scriptPath() { return std::string(QVRN_TEST_FAKES_DIR) + "/plugin_server.py"; }

// Trailing slashes are dropped and a leading one is ensured, so "wp-json/x/" and "/wp-json/x" both
// become "/wp-json/x", and "" or "///" becomes "/".
std::string normalisedRoute(std::string_view route) {
    std::string text(route);
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
    return text;
}

// Test-side paths are trusted, but a slip must not write outside the state folder.
std::filesystem::path below(const std::filesystem::path& root, std::string_view relativePath) {
    // Rejects an empty path, an absolute path and any ".." component, so "a/../b" throws even
    // though it would stay inside the root.
    const std::filesystem::path relative(relativePath);
    if (relativePath.empty() || relative.is_absolute()) {
        throw std::invalid_argument("FakePluginServer: not a relative path: " + std::string(relativePath));
    }
    for (const auto& part : relative) {
        if (part == "..") throw std::invalid_argument("FakePluginServer: '..' in " + std::string(relativePath));
    }
    return root / relative;
}

// Returns nullopt when the file cannot be opened, which lets callers tell a missing file from an
// empty one.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    // Missing parent folders are created first; an existing file is truncated.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("FakePluginServer: cannot write " + path.string());
}

// libcurl write callback; returning less than size*count would make curl abort the transfer.
std::size_t appendToString(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void initialiseCurlOnce() {
    // The function-local static runs curl_global_init once, even across threads, and the failure
    // is remembered, so every later construction throws too.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised) throw std::runtime_error("FakePluginServer: curl_global_init failed");
}

}  // namespace

// output is written by the drainer thread and read by output(), so both go through outputMutex.
// ready holds the parsed JSON from the start line and is read for every port lookup.
struct FakePluginServer::Impl {
    FakePluginOptions options;
    std::filesystem::path state;
    std::unique_ptr<ProcessStream> process;
    nlohmann::json ready;
    std::thread drainer;
    mutable std::mutex outputMutex;
    std::string output;

    void start();
    void waitUntilReady();
    void drainInBackground();
    void stop();
    std::string host(std::string_view name, int port) const {
        return "http://" + std::string(name) + ":" + std::to_string(port) + options.prefix;
    }
};

// The order matters: waitUntilReady reads stdout itself until the marker appears, and only after
// that does the drainer thread take over the stream.
void FakePluginServer::Impl::start() {
    ProcessSpec spec;
    spec.executable = "/usr/bin/python3";
    spec.arguments = {"-u", scriptPath(), "--state-dir", state.string()};
    if (!options.prefix.empty()) spec.arguments.insert(spec.arguments.end(), {"--prefix", options.prefix});
    if (options.https) spec.arguments.insert(spec.arguments.end(), {"--https", "--tls-name", options.tlsName});
    // This argument is always passed and is empty when the second host is off.
    spec.arguments.insert(spec.arguments.end(), {"--second-host", options.secondHost ? "127.0.0.2" : ""});
    // The key goes through the environment, never the argument list.
    spec.environment["QVRN_FAKE_PLUGIN_API_KEY"] = options.apiKey;
    process = ProcessStream::start(spec);
    waitUntilReady();
    drainInBackground();
}

// Output arrives in arbitrary chunks, so the marker may be split across them; the buffer is
// searched as a whole, and a line counts only once its newline has arrived.
void FakePluginServer::Impl::waitUntilReady() {
    std::mutex mutex;
    std::condition_variable woken;
    bool done = false;
    // A server that hangs before printing its ports must not hang the test.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!woken.wait_for(lock, startTimeout, [&] { return done; })) process->cancel();
    });
    std::string seen;
    std::optional<std::string> line;
    while (auto chunk = process->next()) {
        seen += *chunk;
        const auto marker = seen.find(readyMarker);
        // end stays npos until a marker is found, and after that until the newline following it
        // arrives.
        const auto end = marker == std::string::npos ? marker : seen.find('\n', marker);
        if (end != std::string::npos) {
            line = seen.substr(marker + readyMarker.size(), end - marker - readyMarker.size());
            break;
        }
    }
    {
        // done is set under the lock, so the watchdog's predicate sees it and returns without
        // cancelling. The watchdog is joined before any throw, so it never outlives this frame.
        std::lock_guard lock(mutex);
        done = true;
    }
    woken.notify_all();
    watchdog.join();
    // Everything read so far, including bytes past the start line, becomes the start of the
    // captured output. No lock is needed because the drainer has not started yet.
    output = seen;
    if (!line) throw std::runtime_error("FakePluginServer: the server did not start:\n" + seen);
    // Throws if the text after the marker is not valid JSON.
    ready = nlohmann::json::parse(*line);
}

void FakePluginServer::Impl::drainInBackground() {
    // The pipe must keep flowing, or a server that writes a traceback would block.
    drainer = std::thread([this] {
        while (auto chunk = process->next()) {
            std::lock_guard lock(outputMutex);
            output += *chunk;
        }
    });
}

// Cancel must come first so that the drainer's next() returns and join does not block. This also
// runs after a failed start, when process or drainer may never have been set.
void FakePluginServer::Impl::stop() {
    if (process) process->cancel();
    if (drainer.joinable()) drainer.join();
    process.reset();
    removeTemporaryFile(state);
}

FakePluginServer::FakePluginServer(FakePluginOptions options) : impl_(std::make_unique<Impl>()) {
    initialiseCurlOnce();
    // Example: "api/" becomes "/api" and "/" becomes "", so host() can append the prefix directly.
    if (!options.prefix.empty() && options.prefix.front() != '/') options.prefix.insert(0, "/");
    while (!options.prefix.empty() && options.prefix.back() == '/') options.prefix.pop_back();
    impl_->options = std::move(options);
    impl_->state = createTempFolder("fake-plugin");
    try {
        impl_->start();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the process and the state
        // folder are cleaned up here.
        impl_->stop();
        throw;
    }
}

FakePluginServer::~FakePluginServer() { impl_->stop(); }

std::string FakePluginServer::remoteUrl(std::string_view host) const { return impl_->host(host, httpPort()); }

std::string FakePluginServer::httpsRemoteUrl(std::string_view host) const {
    // A port of 0 stands for the null the server reports when that listener was not started.
    if (httpsPort() == 0) throw std::logic_error("FakePluginServer: started without https");
    return "https://" + std::string(host) + ":" + std::to_string(httpsPort()) + impl_->options.prefix;
}

std::string FakePluginServer::secondHostRemoteUrl() const {
    if (secondPort() == 0) throw std::logic_error("FakePluginServer: started without the second host");
    return impl_->host("127.0.0.2", secondPort());
}

std::string FakePluginServer::apiBaseUrl() const { return remoteUrl() + "/wp-json/qvrn/v1"; }

// at() throws if the start line had no http_port.
int FakePluginServer::httpPort() const { return impl_->ready.at("http_port").get<int>(); }

int FakePluginServer::httpsPort() const {
    const auto& port = impl_->ready.at("https_port");
    return port.is_null() ? 0 : port.get<int>();
}

int FakePluginServer::secondPort() const {
    const auto& port = impl_->ready.at("second_port");
    return port.is_null() ? 0 : port.get<int>();
}

const std::string& FakePluginServer::apiKey() const { return impl_->options.apiKey; }

std::filesystem::path FakePluginServer::stateFolder() const { return impl_->state; }
std::filesystem::path FakePluginServer::wpContent() const { return impl_->state / "wp-content"; }
std::filesystem::path FakePluginServer::dumpFile() const { return impl_->state / "dump.sql"; }
std::filesystem::path FakePluginServer::receivedFolder() const { return impl_->state / "received"; }

nlohmann::json FakePluginServer::requests() const { return admin("GET", "requests"); }

// Both sides are normalised, so a request logged as "/a/" matches "a"; entries without a string
// route are skipped.
nlohmann::json FakePluginServer::requestsTo(std::string_view route) const {
    const std::string wanted = normalisedRoute(route);
    nlohmann::json matching = nlohmann::json::array();
    for (const auto& entry : requests()) {
        if (entry["route"].is_string() && normalisedRoute(entry["route"].get<std::string>()) == wanted) {
            matching.push_back(entry);
        }
    }
    return matching;
}

void FakePluginServer::clearRequests() { admin("POST", "requests/clear", nlohmann::json::object()); }

void FakePluginServer::injectFault(std::string_view route, nlohmann::json fault, int times, std::string_view method) {
    fault["route"] = std::string(route);
    fault["times"] = times;
    // When method is empty, the key is left out.
    if (!method.empty()) fault["method"] = std::string(method);
    admin("POST", "faults", fault);
}

void FakePluginServer::clearFaults() { admin("POST", "faults/clear", nlohmann::json::object()); }

void FakePluginServer::reset() { admin("POST", "reset", nlohmann::json::object()); }

void FakePluginServer::configure(const nlohmann::json& config) { admin("POST", "config", config); }

void FakePluginServer::setVerifyResponse(std::optional<nlohmann::json> response) {
    // nullopt is sent as an explicit JSON null.
    admin("POST", "verify", {{"response", response ? *response : nlohmann::json(nullptr)}});
}

void FakePluginServer::putFile(std::string_view relativePath, std::string_view bytes,
                               std::optional<std::int64_t> modifiedUnixSeconds) {
    const auto path = below(wpContent(), relativePath);
    writeWholeFile(path, bytes);
    if (modifiedUnixSeconds) {
        // utime sets both the access time and the modification time to the given seconds.
        const utimbuf times{static_cast<time_t>(*modifiedUnixSeconds), static_cast<time_t>(*modifiedUnixSeconds)};
        if (::utime(path.c_str(), &times) != 0) throw std::runtime_error("FakePluginServer: cannot set mtime");
    }
}

std::optional<std::string> FakePluginServer::readFile(std::string_view relativePath) const {
    return readWholeFile(below(wpContent(), relativePath));
}

void FakePluginServer::setDump(std::string_view sql) { writeWholeFile(dumpFile(), sql); }

// A missing dump file gives an empty string instead of an error.
std::string FakePluginServer::dump() const { return readWholeFile(dumpFile()).value_or(""); }

nlohmann::json FakePluginServer::receivedUploads() const { return admin("GET", "received"); }

std::string FakePluginServer::readReceived(std::string_view name) const {
    // Unlike readFile, a missing file here throws.
    auto bytes = readWholeFile(below(receivedFolder(), name));
    if (!bytes) throw std::runtime_error("FakePluginServer: nothing received as " + std::string(name));
    return *bytes;
}

void FakePluginServer::setContentItems(const nlohmann::json& payloads) {
    admin("POST", "content", {{"items", payloads}});
}

nlohmann::json FakePluginServer::contentItems() const { return admin("GET", "content").at("items"); }

nlohmann::json FakePluginServer::tlsErrors() const { return admin("GET", "tls-errors"); }

std::map<std::string, std::string> FakePluginServer::expectedHeaders(std::string_view body, bool hashBody,
                                                                     std::int64_t timestamp,
                                                                     std::string_view nonce) const {
    // The server computes the headers; the timestamp travels as a string and the body as base64.
    const auto answer = admin("POST", "sign",
                              {{"body_base64", base64Encode(body)},
                               {"hash_body", hashBody},
                               {"timestamp", std::to_string(timestamp)},
                               {"nonce", std::string(nonce)}});
    return answer.get<std::map<std::string, std::string>>();
}

nlohmann::json FakePluginServer::admin(std::string_view method, std::string_view name,
                                       const nlohmann::json& body) const {
    const std::string url = "http://127.0.0.1:" + std::to_string(httpPort()) + "/__admin/" + std::string(name);
    const std::string payload = body.is_null() ? std::string() : body.dump();
    std::string answer;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("FakePluginServer: curl_easy_init failed");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");  // never through a proxy from the environment
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    // Any method other than POST goes out as curl's default GET, with no body and no header.
    if (method == "POST") {
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    const CURLcode code = curl_easy_perform(curl.get());
    // The header list is freed only after the transfer, because curl reads it during
    // curl_easy_perform.
    curl_slist_free_all(headers);
    // status stays 0 if no response arrived, which the check below also treats as a failure.
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
        throw std::runtime_error("FakePluginServer: admin " + std::string(method) + " " + std::string(name) +
                                 " failed (" + curl_easy_strerror(code) + ", HTTP " + std::to_string(status) +
                                 "): " + answer + "\nserver output:\n" + output());
    }
    return nlohmann::json::parse(answer);
}

std::string FakePluginServer::output() const {
    // Returns a copy taken under the lock, because the drainer may be appending at the same time.
    std::lock_guard lock(impl_->outputMutex);
    return impl_->output;
}

}  // namespace qvrn::test
