/*
 * Moves one file in fixed-size chunks through the sync client. download writes each decoded chunk
 * to a side file, clipped to the manifest size, and renames it over the target only when all
 * announced bytes arrived. upload reads the local file chunk by chunk and sends each piece with
 * its offset, the total size and the hash. Both report each chunk's size to the optional chunkDone
 * callback.
 */
#include "transfer/ChunkedFileTransfer.h"

#include "platform/Crypto.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "transfer/SafeRelativePath.h"
#include "transfer/SideFile.h"
#include "transfer/UploadSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace qvrn {

namespace {

// Fills the buffer from the descriptor unless the file ends first.
std::size_t readFull(int fd, char* buffer, std::size_t size, const std::filesystem::path& file) {
    // The buffer comes back short only when the file ends; interrupted or partial reads keep
    // looping.
    std::size_t total = 0;
    while (total < size) {
        ssize_t count = readRetrying(fd, buffer + total, size - total);
        if (count < 0) throwErrno(file.string());
        if (count == 0) break;
        total += static_cast<std::size_t>(count);
    }
    return total;
}

}  // namespace

ChunkedFileTransfer::DownloadOutcome ChunkedFileTransfer::download(const ManifestFile& file, const std::string& target,
                                                                   const RootFolder& root) const {
    const std::string& path = file.path;
    // The check runs before any folder or file is created.
    if (root.isFolder(target)) return DownloadOutcome::folderTarget;
    root.createParentFolders(target);
    SideFile side(root, target);
    UniqueFd output = root.createFile(side.path());

    std::int64_t offset = 0;
    while (offset < file.size) {
        FileChunkResponse chunk = client_.downloadChunk(path, offset, chunkSize);
        std::optional<std::string> bytes = base64Decode(chunk.data);
        if (!bytes) throw SyncError::decodingFailed("Invalid base64 in file chunk for " + path);
        // An empty chunk before the announced size ends the loop, and the download is reported as
        // incomplete.
        if (bytes->empty()) break;
        // The announced size bounds the file, whatever the plugin sends.
        std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(bytes->size()), file.size - offset));
        writeFully(output.get(), std::string_view(*bytes).substr(0, take), side.path());
        offset += static_cast<std::int64_t>(take);
        if (chunkDone_) chunkDone_(static_cast<std::int64_t>(take));
    }
    // On this path keep() is never called, and the target is not renamed over.
    if (offset < file.size) return DownloadOutcome::incomplete;
    if (int error = output.close(); error != 0) throwErrno(error, side.path());
    // The rename happens only after the close succeeded, so a write error caught at close never
    // replaces the target.
    root.rename(side.path(), target);
    side.keep();
    return DownloadOutcome::written;
}

bool ChunkedFileTransfer::upload(const ManifestFile& file, const std::filesystem::path& root) const {
    std::filesystem::path full = joinUnderRoot(root.string(), file.path);
    std::optional<UniqueFd> input = openUploadSource(RootFolder(root), file.path);
    if (!input) return false;
    // An empty file counts as sent, with no chunk request at all.
    if (file.size < 1) return true;

    // No larger than the file: a buffer is zeroed when it is made, and most files are small.
    std::vector<char> buffer(static_cast<std::size_t>(std::min(chunkSize, file.size)));
    std::int64_t offset = 0;
    while (offset < file.size) {
        // A file that grew since its manifest still sends only the announced bytes.
        std::size_t want = static_cast<std::size_t>(std::min(chunkSize, file.size - offset));
        std::size_t got = readFull(input->get(), buffer.data(), want, full);
        // A file that shrank stops the upload early but still returns true; the bytes sent so far
        // stand.
        if (got == 0) return true;
        client_.uploadChunk(file.path, offset, file.size, file.hash, std::string_view(buffer.data(), got));
        offset += static_cast<std::int64_t>(got);
        if (chunkDone_) chunkDone_(static_cast<std::int64_t>(got));
    }
    return true;
}

}  // namespace qvrn
