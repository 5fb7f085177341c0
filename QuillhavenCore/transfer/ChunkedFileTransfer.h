#pragma once

#include "sync/ManifestFile.h"
#include "sync/SyncClient.h"
#include "transfer/RootFolder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qvrn {

// Moves one file by chunk requests of the plugin's file endpoints.
class ChunkedFileTransfer {
public:
    static constexpr std::int64_t chunkSize = 524288;

    enum class DownloadOutcome {
        written,  // the file is in place with all its announced bytes
        incomplete,  // the remote data ended early; the old file (if any) is untouched
        folderTarget,  // a folder stands where the file would go; nothing was written
    };

    // Told the size of each chunk once it is written or sent, so that counters can move
    // during one large file.
    using ChunkDone = std::function<void(std::int64_t bytes)>;

    explicit ChunkedFileTransfer(const SyncClient& client, ChunkDone chunkDone = {})
        : client_(client), chunkDone_(std::move(chunkDone)) {}

    // Downloads the remote `file` to `target` (a normalised safe path) below `root`. The
    // bytes go to "<target>.qvrn-tmp", which replaces the file only once complete; a
    // failure removes it and leaves the old file. Never writes past the announced size.
    // Throws SyncError (a chunk that is not Base64 is decodingFailed) or std::system_error.
    DownloadOutcome download(const ManifestFile& file, const std::string& target, const RootFolder& root) const;

    // Sends `file` from `root` in chunks, never more than its manifest size; an empty
    // file sends nothing. False, with nothing sent, when the file is no longer a regular
    // file inside the root (see openUploadSource). Throws std::system_error when it
    // cannot be read, or SyncError.
    bool upload(const ManifestFile& file, const std::filesystem::path& root) const;

private:
    const SyncClient& client_;
    ChunkDone chunkDone_;
};

}  // namespace qvrn
