#pragma once

#include "platform/Uuid.h"
#include "site/Site.h"
#include "sync/ManifestFile.h"
#include "sync/SyncClient.h"
#include "sync/SyncProgress.h"
#include "sync/VerifyResponse.h"
#include "transfer/PartialPushList.h"
#include "transfer/RootFolder.h"
#include "transfer/TransferProgress.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

// Seams of a FileSync.
struct FileSyncOptions {
    UuidSource uuidSource = systemUuidSource();  // names of temporary bundles
    unsigned hashThreads = 0;  // 0: one per processor, at most 8
    unsigned bundleThreads = 0;  // bundles prepared at once on a push; 0: two
    // How often the byte counter moves while one file goes by chunks.
    std::chrono::milliseconds chunkReportInterval{250};
};

// The engine of wp-content transfers between a local site and its remote: compares
// manifests by content hash, moves what differs in bundles or chunks, and verifies.
// Made for one operation; its calls block. It sets the phases of its own work and
// leaves "complete" or "failed", the error log line and the history to its caller, except
// for one entry of its own: a push of a site that stopped with files partly sent.
class FileSync {
public:
    FileSync(const SyncClient& syncClient, SyncProgress& progress, FileSyncOptions options = {});

    // Brings the remote files of the scopes ("themes", "plugins", "uploads") into the
    // site's wp-content. Throws SyncError, BundleError, CompressionError or
    // std::system_error; OperationCancelled once the client is cancelled.
    // Files a push of the site left partly sent on the remote keep their local copies, and
    // "*.qvrn-tmp" files a killed pull left are removed.
    void pull(const Site& site, const std::vector<std::string>& scopes, bool deleteExtraneous);
    void pullInto(const std::filesystem::path& root, const std::vector<std::string>& scopes, bool deleteExtraneous);

    // Sends the site's files of the scopes to the remote and has it confirm their hashes.
    // Files a chunk upload has begun are kept in the site's PartialPushList until the
    // remote confirms them; those an earlier push left are sent again. A push that stops
    // with some of them left (here, or in a run that was killed, found by the next push or
    // pull) gets a history entry saying so.
    void push(const Site& site, const std::vector<std::string>& scopes, bool deleteExtraneous);
    void pushFrom(const std::filesystem::path& root, const std::vector<std::string>& scopes, bool deleteExtraneous);

    // What the operations so far warned of, in order, each also logged after "WARNING: ":
    // files a push left partly sent, local copies a pull kept for them, files that failed
    // verification. An operation that ends with warnings did not do all it was asked to.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    // `partial` is the site's list, or nullptr for a folder that belongs to no site.
    void pullFiles(const std::filesystem::path& root, const std::vector<std::string>& scopes, bool deleteExtraneous,
                   const PartialPushList* partial);
    void pushFiles(const std::filesystem::path& root, const std::vector<std::string>& scopes, bool deleteExtraneous,
                   PartialPushList* partial);
    void recordStoppedPush(const Site& site, PartialPushList& partial);
    void warn(std::string warning);
    void removeLeftoverSideFiles(const std::filesystem::path& root, const std::vector<std::string>& sideFiles) const;
    void uploadChunked(const ManifestFile& file, const std::filesystem::path& root, const std::string& line,
                       PartialPushList* partial);
    std::vector<ManifestFile> withoutUnsendableNames(std::vector<ManifestFile> files) const;
    std::optional<VerifyResponse> checkConnection() const;
    // By bundles when the plugin offers them (large files still by chunks), else by chunks.
    void downloadAll(const std::vector<ManifestFile>& fetchList, const std::optional<VerifyResponse>& connection,
                     const std::optional<RootFolder>& root);
    void uploadAll(const std::vector<ManifestFile>& uploadList, const std::optional<VerifyResponse>& connection,
                   const std::filesystem::path& root, PartialPushList* partial);
    std::vector<ManifestFile> fetchRemoteFiles(const std::vector<std::string>& scopes) const;
    std::vector<std::string> verifyPulled(const std::vector<ManifestFile>& fetched, const RootFolder& root) const;
    void downloadChunked(const ManifestFile& file, const RootFolder& root, const std::string& line);

    const SyncClient& syncClient_;
    TransferProgress progress_;
    FileSyncOptions options_;
    std::vector<std::string> warnings_;
};

}  // namespace qvrn
