#pragma once

#include "platform/FreeSpace.h"
#include "platform/Uuid.h"
#include "sync/SyncProgress.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace qvrn {

class DatabaseSwap;
class DockerCLI;
class DumpImportPipeline;
class SyncClient;
struct Site;

// Moves a site's whole database between the local site and its remote site. The dump is
// bytes from end to end (never decoded as text) and streamed through files in the private
// temporary folder, each removed again on every path:
//   pull: download -> inflate -> rewrite the remote address -> import (DumpImportPipeline);
//   push: dump -> rewrite the local addresses -> gzip -> upload streamed with its SHA-256.
// Reports phases and log lines into the progress; marking the progress
// complete or failed is the caller's work. One operation per instance.
class DatabaseSync {
public:
    struct Seams {
        UuidSource uuidSource = systemUuidSource();
        FreeSpaceSource freeSpace = systemFreeSpaceSource();
        // See DatabaseSwap::Seams.
        std::function<void(std::string_view)> swapCheckpoint;
        // Ends a running database import, leaving the local database as it was: the pull
        // then throws OperationCancelled.
        std::stop_token stop;
    };

    DatabaseSync(SyncClient& syncClient, SyncProgress& progress);
    DatabaseSync(SyncClient& syncClient, SyncProgress& progress, DockerCLI& docker);
    DatabaseSync(SyncClient& syncClient, SyncProgress& progress, DockerCLI& docker, Seams seams);
    DatabaseSync(const DatabaseSync&) = delete;
    DatabaseSync& operator=(const DatabaseSync&) = delete;

    // Throws SyncError (the client's, or decodingFailed "Empty or invalid SQL dump" for a
    // download that is empty or does not inflate), DiskSpaceError before a step that would
    // fill the temporary folder's disk (checked before the rewrite, which also names a disk
    // it fills; the download and its decompression stop at the limit) or the site folder's
    // while the local database is saved there (see LocalDatabaseBackup), DockerError from
    // the import, std::system_error for local file failures, and OperationCancelled once
    // the client is cancelled. Refused at once, before anything is downloaded, while another
    // database pull, push or package import of the site runs (SiteDatabaseBusy).
    void pull(const Site& site, const std::string& remoteURL);
    // Returns the remote backup's identifier when the plugin made one. Throws
    // CompressionError (dumpNotCompressed) when compressing fails, and otherwise as pull
    // does; refused as pull is.
    std::optional<std::string> push(const Site& site, const std::string& remoteURL);

private:
    DatabaseSwap swapFor(const Site& site) const;
    DumpImportPipeline importPipeline() const;
    void requireRoomToRewrite(const std::filesystem::path& dump) const;
    static void compress(const std::filesystem::path& dump, const std::filesystem::path& gzip);
    void enterPhase(SyncProgress::Phase phase, const std::string& line) const;
    void logTooDeep(std::size_t valuesTooDeep) const;

    SyncClient& syncClient_;
    DockerCLI& docker_;
    SyncProgress& progress_;
    Seams seams_;
};

}  // namespace qvrn
