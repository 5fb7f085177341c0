/*
 * Talks to the site plugin over HTTP. Each endpoint method describes its request as an Outgoing.
 * send retries that request on dropped connections and on 429 answers, sendFollowingRedirects
 * signs each hop and follows redirects, and HttpSession performs the exchange. Answers come back
 * either as text decoded into records or in temporary files, which receiveIntoFile caps by free
 * disk space and removes on failure. cancel() sets a shared flag that the session sees through
 * each request and that wakes any retry wait; every hop and every wait checks it and throws
 * OperationCancelled.
 */
#include "sync/SyncClient.h"

#include "platform/Crypto.h"
#include "platform/DiskSpaceError.h"
#include "platform/StrictJson.h"
#include "platform/TempFiles.h"
#include "platform/Utf8.h"
#include "sync/ManifestStreamReader.h"
#include "sync/OperationCancelled.h"
#include "sync/SecretMask.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <mutex>

namespace qvrn {

namespace {

constexpr int maxRateLimitRetries = 6;
// A request whose reused connection died goes out again signed anew (libcurl would send
// it unchanged); a few times, as libcurl would.
constexpr int maxResendsAfterDrop = 2;
constexpr int maxRedirects = 10;
constexpr std::string_view jsonType = "application/json";

// Only these statuses are followed, and only when a Location header is present; 300, 304 and all
// others come back as ordinary answers.
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Hosts compare case-insensitively and must be the same length, so "API.site.test" matches
// "api.site.test" but a subdomain never matches its parent.
bool sameHost(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

RequestUrl urlOrThrow(std::optional<RequestUrl> url) {
    if (!url) {
        throw SyncError::invalidURL();
    }
    return std::move(*url);
}

template <class Record>
Record decode(const std::string& body, std::string_view record) {
    // Faults from parseJson and from the record's fromJson both become SyncError::decodingFailed
    // carrying the library's message; `record` is passed to parseJson along with the body.
    try {
        return Record::fromJson(parseJson(body, record));
    } catch (const JsonDecodeError& error) {
        throw SyncError::decodingFailed(error.what());
    } catch (const nlohmann::json::exception& error) {
        throw SyncError::decodingFailed(error.what());
    }
}

void writeToStdout(const std::string& line) {
    // One lock shared by all threads keeps concurrent diagnostic lines from interleaving on
    // standard output.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

}  // namespace

// One request as the caller wants it sent: the same for every retry.
struct SyncClient::Outgoing {
    std::string method;
    RequestUrl url;
    std::optional<std::string> body;
    // When set, the body is streamed from this file instead of being taken from `body`; the
    // endpoint methods set one or the other.
    std::optional<std::filesystem::path> bodyFile;
    std::string contentType;
    std::string bodyText;  // what is signed when there is no body hash
    std::optional<std::string> bodyHash;
    std::optional<std::filesystem::path> answerFile;
    // The cap on the answer file's size; receiveIntoFile lowers it to the disk room when that is
    // smaller.
    std::optional<std::uint64_t> maxAnswerFileBytes = std::nullopt;
    bool slowToStart = false;
    HttpSession::WaitObserver waiting = {};
    // What the answer file may take of its disk, when that is its limit.
    std::optional<std::uint64_t> diskRoom = std::nullopt;
};

// signer_ is built from the apiKey_ and options_ members, so those must be declared before it in
// the class. The session receives the configured timeouts and limits.
SyncClient::SyncClient(std::string remoteURL, std::string apiKey, SyncClientOptions options)
    : remoteURL_(std::move(remoteURL)),
      apiKey_(std::move(apiKey)),
      options_(std::move(options)),
      signer_(apiKey_, options_.clock, options_.uuidSource),
      session_(std::make_unique<HttpSession>(options_.timeouts, options_.limits)) {}

SyncClient::~SyncClient() = default;

std::string SyncClient::baseURL() const { return RequestUrl::baseURL(remoteURL_); }

HeaderList SyncClient::signedHeaders(std::string_view body, const std::optional<std::string>& bodyHash) const {
    return signer_.signedHeaders(body, bodyHash);
}

// Returns the plugin's error text: the string "message" member of a JSON object body. Malformed
// JSON, a non-object body, or a missing or non-string message all give nullopt; parsing never
// throws here.
std::optional<std::string> SyncClient::errorMessage(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto found = json.find("message");
    if (found == json.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Some worked cases: "Retry-After: 120" clamps to 60, "0.2" clamps to 1, and "+5" gives 5. An HTTP
// date, "++5", "+-5" or "inf" fails to parse and falls back to the backoff, which gives 2, 4, 8,
// 16, 32 and then 60 seconds for attempts 0 through 5.
double SyncClient::retryDelay(const std::optional<std::string>& retryAfter, int attempt) {
    if (retryAfter) {
        std::string_view text = *retryAfter;
        const auto first = text.find_first_not_of(" \t");
        const auto last = text.find_last_not_of(" \t");
        // Spaces and tabs are trimmed from both ends. An all-blank header leaves empty text, which
        // then falls through to the backoff.
        text = first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1);
        // from_chars takes no "+"; a second sign after it must still be refused.
        if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
            text.remove_prefix(1);
        }
        double seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(seconds)) {
            return std::clamp(seconds, 1.0, 60.0);
        }
    }
    return std::min(std::pow(2.0, attempt + 1), 60.0);
}

// ---- Sending ---------------------------------------------------------------------------

HttpSession::Response SyncClient::sendFollowingRedirects(const Outgoing& outgoing, HeaderList* signing) const {
    // The signing headers go on the first hop. Later hops keep them only while every hop so far
    // has stayed on the original host with no step from https to http; once dropped, they never
    // return.
    RequestUrl url = outgoing.url;
    bool carriesSigning = true;
    bool seenHttps = url.isHttps();
    for (int hop = 0;; ++hop) {
        // Checked before every hop, so a cancel between redirects stops the chain before another
        // send.
        throwIfCancelled();
        HttpSession::Request request(outgoing.method, url);
        // Handed to the session by pointer, so that the session sees a cancel() that arrives
        // during the exchange.
        request.cancelled = &cancelled_;
        request.body = outgoing.body;
        request.bodyFile = outgoing.bodyFile;
        request.answerFile = outgoing.answerFile;
        request.maxAnswerFileBytes = outgoing.maxAnswerFileBytes;
        request.slowToStart = outgoing.slowToStart;
        request.waiting = outgoing.waiting;
        if (outgoing.body || outgoing.bodyFile) {
            request.headers.emplace_back("Content-Type", outgoing.contentType);
        }
        if (carriesSigning) {
            // A fresh nonce for every hop: a plugin that remembers nonces would refuse a
            // repeated one.
            const auto headers = signer_.signedHeaders(outgoing.bodyText, outgoing.bodyHash);
            request.headers.insert(request.headers.end(), headers.begin(), headers.end());
            // When given, `signing` collects every header set actually sent, which lets
            // probeDebugHeaders mask each signature.
            if (signing != nullptr) {
                signing->insert(signing->end(), headers.begin(), headers.end());
            }
        }
        HttpSession::Response response = session_->perform(request);
        const auto location = response.header("Location");
        if (!isRedirect(response.status) || !location) {
            return response;
        }
        // hop starts at 0, so ten redirects are followed and the eleventh throws.
        if (hop == maxRedirects) {
            throw SyncError::connectionFailed("Too many redirects");
        }
        auto next = url.resolve(*location);
        if (!next) {
            throw SyncError::serverError(response.status, "Redirect to an unusable location: " + *location);
        }
        // A request other than GET is followed only through 307 or 308, which keep the method and
        // body. A 301, 302 or 303 on a POST throws instead of resending the request.
        if (outgoing.method != "GET" && response.status != 307 && response.status != 308) {
            throw SyncError::serverError(response.status, "The server redirected the " + outgoing.method +
                                                              " request to " + next->text() +
                                                              "; it was not sent again");
        }
        // The key and signature go only to the host they were made for, and never in clear
        // text once the exchange was encrypted.
        const bool downgrade = seenHttps && !next->isHttps();
        carriesSigning = carriesSigning && sameHost(next->host(), outgoing.url.host()) && !downgrade;
        seenHttps = seenHttps || next->isHttps();
        url = std::move(*next);
    }
}

HttpSession::Response SyncClient::send(const Outgoing& outgoing) const {
    int resends = 0;
    // `attempt` counts only 429 retries, because a resend after a dropped connection undoes its
    // increment. One send can therefore make at most two resends in total and six rate-limit
    // retries, and the seventh 429 throws.
    for (int attempt = 0;; ++attempt) {
        HttpSession::Response response;
        try {
            response = sendFollowingRedirects(outgoing, nullptr);
        } catch (const HttpConnectionDropped& error) {
            // Sent again with a fresh timestamp and nonce, as the session will not.
            if (resends++ < maxResendsAfterDrop) {
                --attempt;
                continue;
            }
            throw SyncError::connectionFailed(error.what());
        } catch (const HttpAnswerTooLarge& error) {
            // A limit equal to the disk room set by receiveIntoFile means the disk, not the
            // configured cap, was the bound, so the overrun is reported as a lack of space for the
            // download.
            if (outgoing.diskRoom && error.limit() == *outgoing.diskRoom) {
                throw DiskSpaceError(DiskSpaceError::Step::download, outgoing.answerFile->parent_path(), error.limit(),
                                     error.limit(), true);
            }
            throw SyncError::connectionFailed(error.what());
        } catch (const HttpTransportError& error) {
            throwIfCancelled();  // the exchange was cut short by cancel()
            throw SyncError::connectionFailed(error.what());
        }
        const long status = response.status;
        if (status >= 200 && status <= 299) {
            return response;
        }
        // When the plugin supplies its own message, that message replaces the generic text in
        // every error below.
        const auto message = errorMessage(response.body);
        if (status == 401 || status == 403) {
            throw SyncError::authenticationFailed(message.value_or("Unauthorized"));
        }
        if (status != 429) {
            throw SyncError::serverError(status, message.value_or("HTTP " + std::to_string(status)));
        }
        if (attempt == maxRateLimitRetries) {
            throw SyncError::serverError(429, message.value_or("Rate limit exceeded"));
        }
        // For example, Retry-After "1.5" waits 1500 ms, while without the header attempt 2 waits 8
        // s.
        const double seconds = retryDelay(response.header("Retry-After"), attempt);
        waitBeforeRetry(std::chrono::milliseconds(std::llround(seconds * 1000.0)));
    }
}

// The flag is set under the mutex before the notify, so a waiter in waitBeforeRetry cannot test it
// and then miss the wake-up.
void SyncClient::cancel() {
    {
        const std::lock_guard lock(cancelMutex_);
        cancelled_ = true;
    }
    cancelSignal_.notify_all();
}

void SyncClient::throwIfCancelled() const {
    if (cancelled_) {
        throw OperationCancelled();
    }
}

void SyncClient::waitBeforeRetry(std::chrono::milliseconds wait) const {
    // An injected sleeper replaces the wait and is not woken by cancel(); the flag is still
    // checked once the sleeper returns.
    if (options_.sleeper) {
        options_.sleeper(wait);
    } else {
        std::unique_lock lock(cancelMutex_);
        // Returns early when cancel() is called; after a spurious wake-up the predicate is tested
        // again.
        cancelSignal_.wait_for(lock, wait, [this] { return cancelled_.load(); });
    }
    throwIfCancelled();
}

std::string SyncClient::request(const std::string& method, const std::string& path, const QueryItems& query,
                                const std::optional<std::string>& body, const std::string& contentType) const {
    // Aggregate order: method, url, body, bodyFile, contentType, bodyText, bodyHash, answerFile;
    // the remaining members keep their defaults.
    Outgoing outgoing{method,       urlOrThrow(RequestUrl::make(baseURL(), path, query)),
                      body,         std::nullopt,
                      contentType,  {},
                      std::nullopt, std::nullopt};
    if (body) {
        // A valid UTF-8 body is signed as text. Any other body is signed by its SHA-256 hex, which
        // is also sent in the body-hash header.
        if (isValidUtf8(*body)) {
            outgoing.bodyText = *body;
        } else {
            outgoing.bodyHash = sha256Hex(*body);
        }
    }
    return send(outgoing).body;
}

std::string SyncClient::uploadFile(const std::string& path, const std::filesystem::path& fileURL,
                                   const std::string& contentType, const std::string& bodyHash) const {
    // The file is streamed as the body, and the caller's hash is signed in its place.
    const Outgoing outgoing{
        "POST",      urlOrThrow(RequestUrl::make(baseURL(), path)), std::nullopt, fileURL, contentType, {}, bodyHash,
        std::nullopt};
    return send(outgoing).body;
}

std::filesystem::path SyncClient::receiveIntoFile(Outgoing outgoing, const std::string& prefix,
                                                  const std::string& suffix) const {
    // The temporary file is named from the prefix, a fresh UUID and the suffix, for example
    // "qvrn-pull-<uuid>.bundle".
    const auto destination = createTempFile(prefix + options_.uuidSource() + suffix);
    outgoing.answerFile = destination;
    const std::uint64_t room = roomForUnpacking(options_.freeSpace(destination.parent_path()));
    // The tighter of the caller's cap and the disk room applies. diskRoom is recorded only when
    // the disk is the tighter bound, which lets send tell the two kinds of overrun apart.
    if (!outgoing.maxAnswerFileBytes || room < *outgoing.maxAnswerFileBytes) {
        outgoing.maxAnswerFileBytes = room;
        outgoing.diskRoom = room;
    }
    try {
        send(outgoing);
    } catch (...) {
        removeTemporaryFile(destination);
        throw;
    }
    return destination;
}

std::filesystem::path SyncClient::downloadFile(const std::string& path, const std::string& body,
                                               const std::string& contentType,
                                               const HttpSession::WaitObserver& waiting) const {
    Outgoing outgoing{
        "POST",      urlOrThrow(RequestUrl::make(baseURL(), path)), body, std::nullopt, contentType, {}, std::nullopt,
        std::nullopt};
    outgoing.slowToStart = true;
    outgoing.waiting = waiting;
    if (isValidUtf8(body)) {
        outgoing.bodyText = body;
    } else {
        outgoing.bodyHash = sha256Hex(body);
    }
    return receiveIntoFile(std::move(outgoing), "qvrn-pull-", ".bundle");
}

// Goes through redirects but not through send: there are no retries, no resends and no status
// checks, and transport faults are not converted.
std::string SyncClient::rawRequest(const std::string& method, const std::string& path) const {
    const Outgoing outgoing{
        method,      urlOrThrow(RequestUrl::make(baseURL(), path)), std::nullopt, std::nullopt, {}, {}, std::nullopt,
        std::nullopt};
    return sendFollowingRedirects(outgoing, nullptr).body;
}

// ---- Endpoints ---------------------------------------------------------------------------

void SyncClient::writeDiagnostic(const std::string& line) const {
    if (options_.diagnostics) {
        options_.diagnostics(line);
    } else {
        writeToStdout(line);
    }
}

// Asks the plugin which headers it received and logs them with the API key, its base64 form and
// every signature sent replaced by the mask. A failure to reach the endpoint is only logged, and a
// non-object answer is dropped without a message.
void SyncClient::probeDebugHeaders() const {
    HeaderList sent;
    std::string body;
    try {
        const Outgoing outgoing{"GET",        urlOrThrow(RequestUrl::make(baseURL(), "/debug-headers")),
                                std::nullopt, std::nullopt,
                                {},           {},
                                std::nullopt, std::nullopt};
        body = sendFollowingRedirects(outgoing, &sent).body;
    } catch (const std::exception& error) {
        writeDiagnostic(std::string("[QVRN Debug] Could not reach debug endpoint: ") + error.what());
        return;
    }
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) {
        return;
    }
    // Signatures are collected from every hop, since each hop has its own nonce and therefore its
    // own signature.
    std::vector<std::string> secrets{apiKey_, base64Encode(apiKey_)};
    for (const auto& [name, value] : sent) {
        if (name == RequestSigner::signatureHeader) {
            secrets.push_back(value);
        }
    }
    const SecretMask mask(std::move(secrets));
    writeDiagnostic("[QVRN Debug] Server received headers: " +
                    mask.apply(json).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

VerifyResponse SyncClient::verify() const {
    // The probe runs first and logs its own failures, so verify's result comes from /verify alone.
    probeDebugHeaders();
    return decode<VerifyResponse>(request("GET", "/verify"), "VerifyResponse");
}

ManifestResponse SyncClient::fetchManifest(const std::string& scope) const {
    // A large site's manifest runs to hundreds of megabytes: it goes to a file and is read
    // as a stream, under the same cap as an answer held in memory.
    Outgoing outgoing{"GET",        urlOrThrow(RequestUrl::make(baseURL(), "/manifest", {{"scope", scope}})),
                      std::nullopt, std::nullopt,
                      {},           {},
                      std::nullopt, std::nullopt};
    // The configured cap is set first; receiveIntoFile lowers it only when the disk has less room.
    outgoing.maxAnswerFileBytes = options_.limits.maxAnswerBytes;
    const ScopedTempPath answer(receiveIntoFile(std::move(outgoing), "qvrn-manifest-", ".json"));
    try {
        return ManifestStreamReader::read(answer.path());
    } catch (const JsonDecodeError& error) {
        throw SyncError::decodingFailed(error.what());
    }
}

std::string SyncClient::exportDatabase(const std::string& tables) const {
    return request("GET", "/database", {{"tables", tables}});
}

std::filesystem::path SyncClient::exportDatabaseToFile(const std::string& tables,
                                                       const HttpSession::WaitObserver& waiting) const {
    Outgoing outgoing{"GET",        urlOrThrow(RequestUrl::make(baseURL(), "/database", {{"tables", tables}})),
                      std::nullopt, std::nullopt,
                      {},           {},
                      std::nullopt, std::nullopt};
    // The remote may compress a whole large dump before it sends the first byte.
    outgoing.slowToStart = true;
    outgoing.waiting = waiting;
    return receiveIntoFile(std::move(outgoing), "qvrn-db-pull-", ".sql");
}

DatabaseImportResponse SyncClient::importDatabase(const std::string& dump, bool backup) const {
    // A dump that is not valid UTF-8 is signed by its hash inside request, rather than as text.
    return decode<DatabaseImportResponse>(
        request("POST", "/database", {{"backup", backup ? "true" : "false"}}, dump, "application/gzip"),
        "DatabaseImportResponse");
}

DatabaseImportResponse SyncClient::importDatabaseFromFile(const std::filesystem::path& dumpFile, bool backup) const {
    // The file is read once here for its hash, and then read again when the upload streams it.
    const std::string hash = sha256HexOfFile(dumpFile);
    const Outgoing outgoing{
        "POST",
        urlOrThrow(RequestUrl::make(baseURL(), "/database", {{"backup", backup ? "true" : "false"}})),
        std::nullopt,
        dumpFile,
        "application/gzip",
        {},
        hash,
        std::nullopt};
    return decode<DatabaseImportResponse>(send(outgoing).body, "DatabaseImportResponse");
}

ContentTypesResponse SyncClient::fetchContentTypes() const {
    return decode<ContentTypesResponse>(request("GET", "/content/types"), "ContentTypesResponse");
}

ContentListResponse SyncClient::listContent(const std::string& type, std::int64_t page, std::int64_t perPage,
                                            const std::optional<std::string>& search) const {
    // An empty search string is left out of the query rather than sent as "search=".
    QueryItems query{{"type", type}, {"page", std::to_string(page)}, {"per_page", std::to_string(perPage)}};
    if (search && !search->empty()) {
        query["search"] = *search;
    }
    return decode<ContentListResponse>(request("GET", "/content", query), "ContentListResponse");
}

PostPayload SyncClient::fetchContentItem(std::int64_t id) const {
    return decode<PostPayload>(request("GET", "/content/item", {{"id", std::to_string(id)}}), "PostPayload");
}

ContentImportResponse SyncClient::pushContentItem(const PostPayload& payload, bool backup) const {
    const nlohmann::json body{{"payload", payload.toJson()}, {"backup", backup}};
    // Text produced by dump() is valid UTF-8, so request signs the JSON text itself.
    return decode<ContentImportResponse>(request("POST", "/content/item", {}, body.dump()), "ContentImportResponse");
}

FileChunkResponse SyncClient::downloadChunk(const std::string& path, std::int64_t offset, std::int64_t length) const {
    const QueryItems query{{"path", path}, {"offset", std::to_string(offset)}, {"length", std::to_string(length)}};
    return decode<FileChunkResponse>(request("GET", "/files/chunk", query), "FileChunkResponse");
}

void SyncClient::uploadChunk(const std::string& path, std::int64_t offset, std::int64_t totalSize,
                             const std::string& hash, std::string_view data) const {
    // The raw bytes travel base64-encoded inside JSON. The answer body is discarded, so only
    // transport and status faults surface.
    const nlohmann::json body{
        {"path", path}, {"data", base64Encode(data)}, {"offset", offset}, {"total_size", totalSize}, {"hash", hash}};
    request("POST", "/files/chunk", {}, body.dump());
}

void SyncClient::deleteFile(const std::string& path) const { request("DELETE", "/files", {{"path", path}}); }

FinalizeResponse SyncClient::finalizeFiles(const std::vector<std::map<std::string, std::string>>& files) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& file : files) {
        list.push_back(file);
    }
    const nlohmann::json body{{"files", std::move(list)}};
    return decode<FinalizeResponse>(request("POST", "/files/finalize", {}, body.dump()), "FinalizeResponse");
}

ArchiveApplyResponse SyncClient::uploadArchive(const std::filesystem::path& fileURL, bool gzipped) const {
    const std::string hash = sha256HexOfFile(fileURL);
    const std::string type = gzipped ? "application/x-qvrn-bundle+gzip" : "application/x-qvrn-bundle";
    return decode<ArchiveApplyResponse>(uploadFile("/files/archive", fileURL, type, hash), "ArchiveApplyResponse");
}

std::filesystem::path SyncClient::pullArchive(const std::vector<std::string>& paths, bool deflate,
                                              const HttpSession::WaitObserver& waiting) const {
    const nlohmann::json body{{"paths", paths}, {"deflate", deflate}};
    // The archive comes back in a temporary file through downloadFile, with the signature computed
    // over the JSON request text.
    return downloadFile("/files/archive/pull", body.dump(), std::string(jsonType), waiting);
}

}  // namespace qvrn
