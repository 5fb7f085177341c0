#pragma once

#include "platform/TempFiles.h"
#include "platform/Uuid.h"
#include "sync/ManifestFile.h"
#include "sync/SyncClient.h"
#include "transfer/FileBatch.h"
#include "transfer/RootFolder.h"
#include "transfer/TransferProgress.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvrn {

// Moves one batch of files as one bundle: written and uploaded on a push, requested and
// extracted on a pull. Temporary bundles live in the private temporary folder and are
// removed on every path.
class ArchiveBatchTransfer {
public:
    // The largest entry a pulled bundle may carry.
    static constexpr std::uint64_t maxPulledEntryBytes = 8589934592;

    ArchiveBatchTransfer(const SyncClient& client, const TransferProgress& progress, UuidSource uuidSource)
        : client_(client), progress_(progress), uuidSource_(std::move(uuidSource)) {}

    void logPlan(const std::vector<FileBatch>& batches, const std::vector<ManifestFile>& fallback) const;

    // Throws BundleError, SyncError, CompressionError or std::system_error.
    void push(const FileBatch& batch, std::size_t index, std::size_t count, const std::filesystem::path& root) const;

    // Asked between files and between pieces of the compression; true ends the preparation.
    using StopCheck = std::function<bool()>;

    // The bundle of a batch as it travels (compressed for a deflate batch), in the private
    // temporary folder; the file goes with this object.
    struct PreparedBundle {
        std::unique_ptr<ScopedTempPath> file;
        // Log lines of the preparation, written by send() so that they keep their place
        // before the batch's own lines whichever thread prepared it.
        std::vector<std::string> notes;
    };

    // The two halves of push(). prepare() may run for several batches at once on other
    // threads; a stop ends it with OperationCancelled and no file.
    // send() announces the batch, uploads it and warns of what failed to apply.
    PreparedBundle prepare(const FileBatch& batch, const std::filesystem::path& root,
                           const StopCheck& stopped = {}) const;
    void send(const FileBatch& batch, const PreparedBundle& bundle, std::size_t index, std::size_t count) const;

    // Writes only entries that were requested in this batch, once each, with a safe path
    // and no folder in their place; the others are skipped with a log line. Each entry
    // replaces its file in one rename. Throws BundleError, SyncError, CompressionError or
    // std::system_error.
    void pull(const FileBatch& batch, std::size_t index, std::size_t count, const RootFolder& root) const;

    // The bundle of a batch as it arrived (compressed for a deflate batch), in the private
    // temporary folder; the file goes with this object.
    struct DownloadedBundle {
        std::unique_ptr<ScopedTempPath> file;
    };

    // The two halves of pull(). download() announces the batch and requests its bundle.
    // unpack() inflates and extracts it and may run on another thread while later batches
    // download; its log lines go to `notes` (kept when it throws) for the caller to write
    // in their place with writeNotes(). A stop ends it between entries or pieces of the
    // inflation with OperationCancelled; entries written stay.
    DownloadedBundle download(const FileBatch& batch, std::size_t index, std::size_t count) const;
    void unpack(const FileBatch& batch, const DownloadedBundle& bundle, const RootFolder& root,
                std::vector<std::string>& notes, const StopCheck& stopped = {}) const;
    void writeNotes(const std::vector<std::string>& notes) const;

    // gzip at level 9 and its inverse, in process; failures are CompressionError, a stop
    // among them.
    static void compress(const std::filesystem::path& input, const std::filesystem::path& output,
                         const StopCheck& stopped = {});
    static void decompress(const std::filesystem::path& input, const std::filesystem::path& output,
                           std::uint64_t maxOutputBytes, const StopCheck& stopped = {});

    // What the bundle of a batch may inflate to: its exact size if every file still has
    // its manifest size, with room for files that grew since.
    static std::uint64_t inflateLimit(const FileBatch& batch);

private:
    void announce(const FileBatch& batch, std::size_t index, std::size_t count, const char* verb) const;
    std::filesystem::path temporaryPath(const std::string& prefix, const std::string& suffix) const;
    void extract(const std::filesystem::path& bundle, const FileBatch& batch, const RootFolder& root,
                 std::vector<std::string>& notes, const StopCheck& stopped) const;

    const SyncClient& client_;
    const TransferProgress& progress_;
    UuidSource uuidSource_;
    mutable std::mutex uuidMutex_;  // names are drawn by the threads that prepare bundles
};

}  // namespace qvrn
