/*
 * Moves batches of site files to and from the plugin as bundles. For a push, prepare writes the
 * batch's readable files into a temporary bundle and gzips it when the batch is marked deflate;
 * send then uploads it and logs what the plugin failed to apply. For a pull, download fetches the
 * bundle into a temporary file, and unpack inflates it under a size cap when it is deflated.
 * extract then writes each accepted entry to a side file, checks its digest and only then renames
 * it over the target. Notes about skipped files are collected and logged even when the batch
 * fails.
 */
#include "transfer/ArchiveBatchTransfer.h"

#include "platform/ByteCount.h"
#include "platform/FdIo.h"
#include "platform/Gzip.h"
#include "platform/ParallelGzip.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "sync/OperationCancelled.h"
#include "transfer/BundleReader.h"
#include "transfer/BundleWriter.h"
#include "transfer/CompressionError.h"
#include "transfer/FileBundle.h"
#include "transfer/LocalManifest.h"
#include "transfer/SafeRelativePath.h"
#include "transfer/SideFile.h"
#include "transfer/UploadSource.h"

#include <fcntl.h>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace qvrn {

namespace {

// How many failed paths a warning lists; the count logged before them is always the full number.
constexpr std::size_t warnedPathsShown = 5;

// Clamps at the largest value instead of wrapping: max - 1 plus 5 gives max, so a huge announced
// size cannot make a limit small.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

UniqueFd openGzipInput(const std::filesystem::path& input) {
    UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) throw CompressionError::gzipFailed(input.string() + ": " + std::generic_category().message(errno));
    return fd;
}

UniqueFd openGzipOutput(const std::filesystem::path& output) {
    // O_TRUNC empties an existing file, O_NOFOLLOW refuses a symlink at the output path, and 0600
    // limits a newly created file to its owner.
    UniqueFd fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw CompressionError::outputNotOpened(output);
    return fd;
}

std::uint64_t announcedSize(const ManifestFile& file) {
    // A negative manifest size counts as zero, so it never turns into a huge unsigned number.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0));
}

bool holdsDigest(const RootFolder& root, const std::string& relative, const std::string& digest) {
    UniqueFd fd = root.openForReading(relative);
    if (!fd) throwErrno(root.path().string() + "/" + relative);
    // Hashes the whole file as it is on disk now and compares the result with the expected digest
    // text. A file that cannot be opened throws instead of answering false.
    return LocalManifest::hashOpenFile(fd.get()) == digest;
}

}  // namespace

void ArchiveBatchTransfer::logPlan(const std::vector<FileBatch>& batches,
                                   const std::vector<ManifestFile>& fallback) const {
    std::size_t deflate = 0;
    // Example: 4 batches of which 1 deflates log as 4 batches (3 store / 1 deflate).
    for (const auto& batch : batches) deflate += batch.deflate ? 1 : 0;
    progress_.log("Archive mode: " + std::to_string(batches.size()) + " batches (" +
                  std::to_string(batches.size() - deflate) + " store / " + std::to_string(deflate) + " deflate), " +
                  std::to_string(fallback.size()) + " chunk-fallback files");
}

void ArchiveBatchTransfer::announce(const FileBatch& batch, std::size_t index, std::size_t count,
                                    const char* verb) const {
    const std::string position = std::to_string(index + 1) + "/" + std::to_string(count);
    const std::string files = std::to_string(batch.files.size()) + " files";
    progress_.setCurrentFile("Batch " + position + " \u2014 " + files + ", " + formatByteCount(batch.totalBytes));
    progress_.log(std::string(verb) + " batch " + position + " (" + (batch.deflate ? "gzip" : "store") + ", " + files +
                  ")");
}

std::filesystem::path ArchiveBatchTransfer::temporaryPath(const std::string& prefix, const std::string& suffix) const {
    std::string uuid;
    {
        const std::lock_guard lock(uuidMutex_);
        // uuidSource_ is only called while uuidMutex_ is held, so concurrent callers never run it
        // at the same time.
        uuid = uuidSource_();
    }
    return createTempFile(prefix + uuid + suffix);
}

void ArchiveBatchTransfer::push(const FileBatch& batch, std::size_t index, std::size_t count,
                                const std::filesystem::path& root) const {
    send(batch, prepare(batch, root), index, count);
}

ArchiveBatchTransfer::PreparedBundle ArchiveBatchTransfer::prepare(const FileBatch& batch,
                                                                   const std::filesystem::path& root,
                                                                   const StopCheck& stopped) const {
    const auto stop = [&stopped] {
        // Checked before each file and after a gzip failure; a stop turns into OperationCancelled.
        if (stopped && stopped()) throw OperationCancelled();
    };
    PreparedBundle prepared;
    // Held in a unique_ptr so that a store batch can hand this same temporary file to prepared.
    auto owned = std::make_unique<ScopedTempPath>(temporaryPath("qvrn-push-", ".bundle"));
    const ScopedTempPath& bundle = *owned;
    {
        const RootFolder rootFolder(root);
        // The writer and the root folder live only in this block, so the bundle is closed before
        // it is compressed or handed out.
        BundleWriter writer(bundle.path(), true);
        for (const auto& file : batch.files) {
            stop();
            std::optional<UniqueFd> source = openUploadSource(rootFolder, file.path);
            if (!source) {
                // A file that cannot be opened is left out of the bundle and only noted; the note
                // is logged when send runs.
                prepared.notes.push_back(skippedUploadLine(file.path));
                continue;
            }
            // The manifest's hash and size describe the entry: the file is read once,
            // and one that grew since cannot swell the batch.
            // An empty hash marks a file the manifest could not read: the writer hashes it
            // itself, and a failure names the file and the reason.
            writer.addOpenFile(file.path, source->get(),
                               file.hash.empty() ? std::nullopt : std::optional<std::string>(file.hash),
                               static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0)));
        }
        writer.close();
    }
    if (!batch.deflate) {
        prepared.file = std::move(owned);
        return prepared;
    }
    // The plain bundle goes as soon as its compressed form is complete.
    auto compressed = std::make_unique<ScopedTempPath>(temporaryPath("qvrn-push-", ".bundle.gz"));
    try {
        compress(bundle.path(), compressed->path(), stopped);
    } catch (const CompressionError&) {
        // If the stop check has fired, the gzip error it caused becomes OperationCancelled;
        // otherwise the compression error propagates unchanged.
        stop();  // a stop is not a gzip failure
        throw;
    }
    prepared.file = std::move(compressed);
    return prepared;
}

void ArchiveBatchTransfer::send(const FileBatch& batch, const PreparedBundle& bundle, std::size_t index,
                                std::size_t count) const {
    for (const auto& note : bundle.notes) progress_.log(note);
    announce(batch, index, count, "Uploading");
    // The deflate flag goes along with the upload and matches how prepare built the file.
    ArchiveApplyResponse answer = client_.uploadArchive(bundle.file->path(), batch.deflate);
    if (!answer.failed.empty()) {
        std::string shown;
        // Example: 7 failed paths log the count 7 and list only the first five, separated by
        // commas.
        for (std::size_t i = 0; i < answer.failed.size() && i < warnedPathsShown; ++i) {
            shown += (i == 0 ? "" : ", ") + answer.failed[i];
        }
        progress_.log("WARNING: " + std::to_string(answer.failed.size()) + " files failed to apply in batch " +
                      std::to_string(index + 1) + ": " + shown);
    }
}

void ArchiveBatchTransfer::pull(const FileBatch& batch, std::size_t index, std::size_t count,
                                const RootFolder& root) const {
    const DownloadedBundle bundle = download(batch, index, count);
    std::vector<std::string> notes;
    try {
        // notes fill up as entries are skipped. Both branches log them, so skips already found are
        // reported even when a later entry throws.
        unpack(batch, bundle, root, notes);
    } catch (...) {
        writeNotes(notes);
        throw;
    }
    writeNotes(notes);
}

ArchiveBatchTransfer::DownloadedBundle ArchiveBatchTransfer::download(const FileBatch& batch, std::size_t index,
                                                                      std::size_t count) const {
    announce(batch, index, count, "Downloading");
    std::vector<std::string> paths;
    paths.reserve(batch.files.size());
    // Only the paths go in the request; the sizes and hashes stay local and are used to check what
    // comes back.
    for (const auto& file : batch.files) paths.push_back(file.path);
    return DownloadedBundle{std::make_unique<ScopedTempPath>(client_.pullArchive(paths, batch.deflate))};
}

void ArchiveBatchTransfer::unpack(const FileBatch& batch, const DownloadedBundle& bundle, const RootFolder& root,
                                  std::vector<std::string>& notes, const StopCheck& stopped) const {
    if (!batch.deflate) {
        extract(bundle.file->path(), batch, root, notes, stopped);
        return;
    }
    ScopedTempPath inflated(temporaryPath("qvrn-pull-", ".bundle"));
    try {
        // The inflated output is capped by inflateLimit, so a bundle that expands past what the
        // manifest allows fails during decompression.
        decompress(bundle.file->path(), inflated.path(), inflateLimit(batch), stopped);
    } catch (const CompressionError&) {
        if (stopped && stopped()) throw OperationCancelled();  // a stop is not a gzip failure
        throw;
    }
    extract(inflated.path(), batch, root, notes, stopped);
}

void ArchiveBatchTransfer::writeNotes(const std::vector<std::string>& notes) const {
    for (const auto& note : notes) progress_.log(note);
}

void ArchiveBatchTransfer::extract(const std::filesystem::path& bundle, const FileBatch& batch, const RootFolder& root,
                                   std::vector<std::string>& notes, const StopCheck& stopped) const {
    // Each requested path with what its manifest announced.
    std::unordered_map<std::string, const ManifestFile*> requested;
    for (const auto& file : batch.files) requested.emplace(file.path, &file);
    std::unordered_set<std::string> seen;
    const std::string rootText = root.path().string();

    BundleReader reader(bundle, maxPulledEntryBytes);
    for (;;) {
        if (stopped && stopped()) throw OperationCancelled();
        std::optional<BundleEntryHeader> header = reader.nextHeader();
        if (!header) break;
        const std::string& path = header->path;
        const std::string& target = path;
        const char* skipped = nullptr;
        // The checks run in order, and the first that applies names the skip; each later check can
        // rely on the path being safe, requested and new.
        if (!isCanonicalSafePath(path, rootText)) {
            skipped = "Skipped unsafe path in bundle: ";
        } else if (!requested.contains(path)) {
            skipped = "Skipped unrequested path in bundle: ";
        } else if (!seen.insert(path).second) {
            skipped = "Skipped repeated path in bundle: ";
        } else if (header->dataLen > announcedSize(*requested.at(path))) {
            // A gzip batch is capped as a whole; an uncompressed one only entry by entry.
            skipped = "Skipped bundle entry larger than its manifest announced: ";
        } else if (!header->sha256 && header->dataLen != announcedSize(*requested.at(path))) {
            // Without a digest only the manifest vouches for the data, and this cannot match it.
            skipped = "Skipped bundle entry smaller than its manifest announced: ";
        } else if (root.isFolder(target)) {
            skipped = "Skipped bundle entry whose target is a folder: ";
        }
        if (skipped != nullptr) {
            // Skipping consumes the entry's data, so the reader stands at the next header.
            reader.skip(*header);
            notes.push_back(skipped + path);
            continue;
        }
        root.createParentFolders(target);
        // The data goes to a side file, so the target stays untouched until the data checks out.
        SideFile side(root, target);
        UniqueFd output = root.createFile(side.path());
        reader.copyData(*header, output.get());
        // A failed close throws with the side file's path before any rename happens.
        if (int error = output.close(); error != 0) throwErrno(error, side.path());
        // Damaged data must never replace a good file: the side file goes, the old file
        // stays, and verification reports the path. A bundle without digests is held to
        // the manifest's hash instead.
        if (header->sha256 && !holdsDigest(root, side.path(), *header->sha256)) {
            notes.push_back("Skipped bundle entry whose data does not match its digest: " + path);
            continue;
        }
        // Without a digest in the header, the side file is hashed against the hash the manifest
        // announced for this path.
        if (!header->sha256 && !holdsDigest(root, side.path(), requested.at(path)->hash)) {
            notes.push_back("Skipped bundle entry whose data does not match its manifest hash: " + path);
            continue;
        }
        // The rename comes only after every check has passed, and keep only after the rename has
        // succeeded.
        root.rename(side.path(), target);
        side.keep();
    }
    // Reached after the last header; a stop or failure part way through leaves the earlier files
    // already renamed into place.
    reader.close();
}

void ArchiveBatchTransfer::compress(const std::filesystem::path& input, const std::filesystem::path& output,
                                    const StopCheck& stopped) {
    UniqueFd in = openGzipInput(input);
    UniqueFd out = openGzipOutput(output);
    try {
        // Compression level 9. A GzipError is rethrown as CompressionError, so callers catch one
        // type.
        ParallelGzip::compress(in.get(), out.get(), 9, 0, stopped);
    } catch (const GzipError& error) {
        throw CompressionError::gzipFailed(error.what());
    }
    // The output is closed explicitly, so a late write error fails the compression rather than
    // being lost in a destructor.
    if (int error = out.close(); error != 0) throw CompressionError::gzipFailed(std::generic_category().message(error));
}

void ArchiveBatchTransfer::decompress(const std::filesystem::path& input, const std::filesystem::path& output,
                                      std::uint64_t maxOutputBytes, const StopCheck& stopped) {
    UniqueFd in = openGzipInput(input);
    UniqueFd out = openGzipOutput(output);
    try {
        gunzipStream(in.get(), out.get(), maxOutputBytes, stopped);
    } catch (const GzipError& error) {
        throw CompressionError::gzipFailed(error.what());
    } catch (const std::system_error& error) {
        // Read and write failures reported as system_error become gzip failures too and carry the
        // system message.
        throw CompressionError::gzipFailed(error.code().message());
    }
    if (int error = out.close(); error != 0) throw CompressionError::gzipFailed(std::generic_category().message(error));
}

std::uint64_t ArchiveBatchTransfer::inflateLimit(const FileBatch& batch) {
    // The exact inflated size, worked out from the announced sizes: the bundle header plus, for
    // each file, 44 fixed bytes, its path and its data.
    std::uint64_t exact = FileBundle::headerSize;
    for (const auto& file : batch.files) {
        std::uint64_t entry =
            4 + file.path.size() + 32 + 8 + static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0));
        exact = saturatingAdd(exact, entry);
    }
    // The cap is twice the exact size plus 1 MiB. Example: one file a/b of 1000 bytes adds 4 + 3 +
    // 32 + 8 + 1000 = 1047 bytes, so the cap is 2 x (header + 1047) + 1048576.
    return saturatingAdd(saturatingAdd(exact, exact), 1 << 20);
}

}  // namespace qvrn
