#pragma once

#include "platform/Clock.h"
#include "platform/FreeSpace.h"
#include "platform/Uuid.h"
#include "sync/ArchiveApplyResponse.h"
#include "sync/ContentImportResponse.h"
#include "sync/ContentListResponse.h"
#include "sync/ContentTypesResponse.h"
#include "sync/DatabaseImportResponse.h"
#include "sync/FileChunkResponse.h"
#include "sync/FinalizeResponse.h"
#include "sync/HttpSession.h"
#include "sync/ManifestResponse.h"
#include "sync/PostPayload.h"
#include "sync/RequestSigner.h"
#include "sync/RequestUrl.h"
#include "sync/SyncError.h"
#include "sync/VerifyResponse.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// Seams of a SyncClient; the defaults are the real clock, UUIDs, waits and limits.
struct SyncClientOptions {
    Clock clock = systemClock();
    UuidSource uuidSource = systemUuidSource();
    // The rate-limit waits; empty: a real wait that cancel() cuts short.
    Sleeper sleeper;
    HttpSession::Timeouts timeouts;
    HttpSession::Limits limits;
    // Asked before a download to a file: it may use the free space less a margin.
    FreeSpaceSource freeSpace = systemFreeSpaceSource();
    // Receives the connection check's diagnostic line; the default writes it to stdout.
    std::function<void(const std::string&)> diagnostics;
};

// The signed REST client of the companion plugin on one remote site. Made for one remote
// operation; every call blocks until its answer, and calls from several threads may run at
// once (they share only the connection cache).
//
// Failures are SyncError unless a function says otherwise. An answer body held in memory
// is capped (HttpSession::Limits); the bulk transfers go to and from files. A download to a
// file may fill the disk only up to a margin (roomForUnpacking), counted in decoded bytes;
// one that would go further fails with DiskSpaceError and leaves no file.
class SyncClient {
public:
    SyncClient(std::string remoteURL, std::string apiKey, SyncClientOptions options = {});
    ~SyncClient();
    SyncClient(const SyncClient&) = delete;
    SyncClient& operator=(const SyncClient&) = delete;

    const std::string& remoteURL() const { return remoteURL_; }

    // Ends every call in flight and every later one with OperationCancelled, at once or
    // within about a second; used when the application quits or a transfer is
    // aborted. Thread-safe.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // The remote URL without "/" at its ends, followed by "/wp-json/qvrn/v1".
    std::string baseURL() const;

    // ---- The plugin's endpoints -------------------------------------------------------

    // Probes "/debug-headers" (one diagnostic line, secrets masked; never fails), then
    // reads "/verify".
    VerifyResponse verify() const;
    ManifestResponse fetchManifest(const std::string& scope) const;
    // The dump as bytes in memory (capped); exportDatabaseToFile is the form for real dumps.
    std::string exportDatabase(const std::string& tables) const;
    // The dump written to a new file "qvrn-db-pull-<UUID>.sql" in the private temporary
    // folder; the caller owns and removes it. The remote may prepare it for up to
    // Timeouts::firstByte before it sends a byte; `waiting` hears of that wait.
    std::filesystem::path exportDatabaseToFile(const std::string& tables,
                                               const HttpSession::WaitObserver& waiting = {}) const;
    // `dump` is gzip data: it is sent with its SHA-256 as the signed body hash.
    DatabaseImportResponse importDatabase(const std::string& dump, bool backup) const;
    // The same request with the gzip dump streamed from a file. Throws
    // std::system_error when the file cannot be read; nothing is sent then.
    DatabaseImportResponse importDatabaseFromFile(const std::filesystem::path& dumpFile, bool backup) const;
    ContentTypesResponse fetchContentTypes() const;
    // "search" is sent only when given and not empty.
    ContentListResponse listContent(const std::string& type, std::int64_t page, std::int64_t perPage,
                                    const std::optional<std::string>& search = std::nullopt) const;
    PostPayload fetchContentItem(std::int64_t id) const;
    ContentImportResponse pushContentItem(const PostPayload& payload, bool backup) const;
    FileChunkResponse downloadChunk(const std::string& path, std::int64_t offset, std::int64_t length) const;
    // Any 2xx answer is success. The JSON writer's error (a path that is not UTF-8) is
    // thrown unchanged, before anything is sent; the same holds for every JSON body below.
    void uploadChunk(const std::string& path, std::int64_t offset, std::int64_t totalSize, const std::string& hash,
                     std::string_view data) const;
    void deleteFile(const std::string& path) const;
    FinalizeResponse finalizeFiles(const std::vector<std::map<std::string, std::string>>& files) const;
    // Streams the bundle file with its SHA-256 as body hash. Throws
    // std::system_error when the file cannot be read; nothing is sent then.
    ArchiveApplyResponse uploadArchive(const std::filesystem::path& fileURL, bool gzipped) const;
    // The bundle written to a new file "qvrn-pull-<UUID>.bundle" (see downloadFile).
    std::filesystem::path pullArchive(const std::vector<std::string>& paths, bool deflate,
                                      const HttpSession::WaitObserver& waiting = {}) const;

    // ---- General operations -----------------------------------------------------------

    // The 2xx answer body, undecoded. "Content-Type" goes only with a body; a body that is
    // not valid UTF-8 is signed by its SHA-256, sent in "X-QVRN-Body-Sha256".
    std::string request(const std::string& method, const std::string& path, const QueryItems& query = {},
                        const std::optional<std::string>& body = std::nullopt,
                        const std::string& contentType = "application/json") const;
    // POSTs the file, streamed with its Content-Length; `bodyHash` is its SHA-256 hex.
    std::string uploadFile(const std::string& path, const std::filesystem::path& fileURL,
                           const std::string& contentType, const std::string& bodyHash) const;
    // POSTs `body` and writes the 2xx answer to a new file "qvrn-pull-<UUID>.bundle" in the
    // private temporary folder (mode 0600); the caller owns and removes it. A failure
    // leaves no file behind; a failing write throws std::filesystem::filesystem_error.
    // The remote may take up to Timeouts::firstByte to begin the answer (see
    // exportDatabaseToFile).
    std::filesystem::path downloadFile(const std::string& path, const std::string& body, const std::string& contentType,
                                       const HttpSession::WaitObserver& waiting = {}) const;
    // Signed with an empty body; the answer body whatever its status. Transport failures
    // are thrown as HttpTransportError, an unusable URL as SyncError.
    std::string rawRequest(const std::string& method, const std::string& path) const;
    // "X-QVRN-Key", "-Timestamp", "-Nonce", "-Signature" and, with a hash, "-Body-Sha256".
    HeaderList signedHeaders(std::string_view body, const std::optional<std::string>& bodyHash) const;

    // The string member "message" of a JSON object body; nullopt for anything else.
    static std::optional<std::string> errorMessage(std::string_view body);
    // Seconds to wait after the 429 answer of send number `attempt` (counted from 0).
    static double retryDelay(const std::optional<std::string>& retryAfter, int attempt);

private:
    struct Outgoing;
    HttpSession::Response send(const Outgoing& outgoing) const;
    HttpSession::Response sendFollowingRedirects(const Outgoing& outgoing, HeaderList* signing) const;
    std::filesystem::path receiveIntoFile(Outgoing outgoing, const std::string& prefix,
                                          const std::string& suffix) const;
    void waitBeforeRetry(std::chrono::milliseconds wait) const;
    void throwIfCancelled() const;
    void writeDiagnostic(const std::string& line) const;
    void probeDebugHeaders() const;

    std::string remoteURL_;
    std::string apiKey_;
    SyncClientOptions options_;
    RequestSigner signer_;
    std::unique_ptr<HttpSession> session_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex cancelMutex_;
    mutable std::condition_variable cancelSignal_;
};

}  // namespace qvrn
