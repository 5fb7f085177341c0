#include "transfer/FileSync.h"

#include "platform/ByteCount.h"
#include "platform/ParallelFor.h"
#include "platform/Utf8.h"
#include "sync/SyncHistoryStore.h"
#include "transfer/ArchiveBatchLimits.h"
#include "transfer/ArchiveBatchTransfer.h"
#include "transfer/ArchivePullPipeline.h"
#include "transfer/ArchivePushPipeline.h"
#include "transfer/ChunkProgress.h"
#include "transfer/ChunkedFileTransfer.h"
#include "transfer/FileBatchPlanner.h"
#include "transfer/LocalManifest.h"
#include "transfer/RootFolder.h"
#include "transfer/SafeRelativePath.h"
#include "transfer/SizeTotal.h"
#include "transfer/UploadSource.h"

#include <algorithm>
#include <sys/stat.h>
#include <unordered_set>

namespace qvrn {

namespace {

using Phase = SyncProgress::Phase;

// Larger sizes in a remote manifest are refused as nonsense.
constexpr std::int64_t maxRemoteFileSize = std::int64_t{1} << 40;

// The folder a scope covers; other scope names cover nothing of the remote.
std::optional<std::string> scopePrefix(const std::string& scope) {
    if (scope == "themes" || scope == "plugins" || scope == "uploads") return scope + "/";
    return std::nullopt;
}

std::string count(std::size_t n) { return std::to_string(n); }

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) text += (text.empty() ? "" : ", ") + path;
    return text;
}

bool inFetchedScope(const std::string& path, const std::vector<std::string>& scopes) {
    return std::ranges::any_of(scopes, [&](const std::string& scope) {
        std::optional<std::string> prefix = scopePrefix(scope);
        return prefix && path.starts_with(*prefix);
    });
}

bool differs(const ManifestFile& file, const std::unordered_map<std::string, ManifestFile>& other) {
    auto it = other.find(file.path);
    return it == other.end() || it->second.hash != file.hash;
}

ArchiveBatchLimits archiveBatchLimits(const std::optional<VerifyResponse>& verify) {
    if (!verify) return ArchiveBatchLimits::from(std::nullopt, std::nullopt);
    return ArchiveBatchLimits::from(verify->max_batch_bytes, verify->max_upload);
}

}  // namespace

FileSync::FileSync(const SyncClient& syncClient, SyncProgress& progress, FileSyncOptions options)
    : syncClient_(syncClient), progress_(progress), options_(std::move(options)) {}

void FileSync::pull(const Site& site, const std::vector<std::string>& scopes, bool deleteExtraneous) {
    PartialPushList partial(site.path());
    recordStoppedPush(site, partial);
    pullFiles(site.wpContentPath(), scopes, deleteExtraneous, &partial);
}

void FileSync::push(const Site& site, const std::vector<std::string>& scopes, bool deleteExtraneous) {
    PartialPushList partial(site.path());
    recordStoppedPush(site, partial);
    try {
        pushFiles(site.wpContentPath(), scopes, deleteExtraneous, &partial);
    } catch (...) {
        recordStoppedPush(site, partial);
        throw;
    }
    // What the remote did not confirm stays listed; the push ended, so its log told that.
    try {
        partial.markRecorded();
    } catch (const std::exception&) {
        // The next push or pull records it as stopped: a surplus entry, never a missing one.
    }
}

void FileSync::pullInto(const std::filesystem::path& root, const std::vector<std::string>& scopes,
                        bool deleteExtraneous) {
    pullFiles(root, scopes, deleteExtraneous, nullptr);
}

void FileSync::pushFrom(const std::filesystem::path& root, const std::vector<std::string>& scopes,
                        bool deleteExtraneous) {
    pushFiles(root, scopes, deleteExtraneous, nullptr);
}

void FileSync::warn(std::string warning) {
    progress_.log("WARNING: " + warning);
    warnings_.push_back(std::move(warning));
}

void FileSync::recordStoppedPush(const Site& site, PartialPushList& partial) {
    if (partial.empty() || partial.recorded()) return;
    warn("A files push did not finish sending " + partial.fileCount() + ": " + joined(partial.paths()));
    SyncHistoryStore::shared().append(partial.interruptedPushEntry(), site);
    try {
        partial.markRecorded();
    } catch (const std::exception&) {
        // Recorded again next time rather than never.
    }
}

void FileSync::pullFiles(const std::filesystem::path& root, const std::vector<std::string>& scopes,
                         bool deleteExtraneous, const PartialPushList* partial) {
    progress_.setPhase(Phase::buildingManifest);
    std::optional<VerifyResponse> connection = checkConnection();
    std::vector<ManifestFile> remoteFiles = fetchRemoteFiles(scopes);
    progress_.log("Remote: " + count(remoteFiles.size()) + " files");
    std::vector<LocalManifest::UnreadableFolder> unreadable;
    std::vector<std::string> sideFiles;
    std::vector<ManifestFile> localFiles =
        LocalManifest::build(root, scopes, options_.hashThreads, unreadable, &sideFiles);
    progress_.log("Local: " + count(localFiles.size()) + " files");
    removeLeftoverSideFiles(root, sideFiles);

    auto localIndex = LocalManifest::indexByPath(localFiles);
    // The remote copy of a file a push left partly sent may be cut short.
    auto partlySent = [&](const std::string& path) { return partial && partial->contains(path); };
    std::vector<std::string> kept;
    std::vector<ManifestFile> fetchList;
    for (const auto& file : remoteFiles) {
        if (!differs(file, localIndex)) continue;
        if (localIndex.contains(file.path) && partlySent(file.path)) {
            kept.push_back(file.path);
        } else {
            fetchList.push_back(file);
        }
    }
    std::vector<std::string> deleteList;
    if (deleteExtraneous) {
        // Only files of a scope whose remote list was fetched may go: with no scope the
        // local list covers the whole tree while the remote one is empty. A remote path
        // refused for its form ("a//b") still names its file: that file stays.
        std::unordered_set<std::string> remotePaths;
        for (const auto& file : remoteFiles) remotePaths.insert(normalizedRelativePath(file.path));
        for (const auto& file : localFiles) {
            if (remotePaths.contains(file.path) || !inFetchedScope(file.path, scopes)) continue;
            if (partlySent(file.path)) {
                kept.push_back(file.path);
            } else {
                deleteList.push_back(file.path);
            }
        }
    }
    if (kept.size() == 1) {
        warn("Kept the local copy of " + kept.front() + ": a push to the remote did not finish sending it");
    } else if (!kept.empty()) {
        warn("Kept the local copies of " + count(kept.size()) +
             " files: a push to the remote did not finish sending them: " + joined(kept));
    }

    progress_.log("To download: " + count(fetchList.size()) + " files");
    if (!deleteList.empty()) progress_.log("To delete: " + count(deleteList.size()) + " local files");
    progress_.startPlan(static_cast<std::int64_t>(fetchList.size()), totalSize(fetchList));

    // Made only when something is written, so a pull with nothing to do creates nothing.
    std::optional<RootFolder> rootFolder;
    if (!fetchList.empty() || !deleteList.empty()) rootFolder.emplace(root, true);

    // Unsafe remote paths are never asked for; verification names them.
    std::vector<ManifestFile> downloads;
    for (const auto& file : fetchList) {
        if (isCanonicalSafePath(file.path, root.string())) {
            downloads.push_back(file);
        } else {
            progress_.advance(1, file.size);
        }
    }
    downloadAll(downloads, connection, rootFolder);
    for (const auto& path : deleteList) {
        rootFolder->remove(path);  // a failure leaves the file; the line is written either way
        progress_.log("Deleted: " + path);
    }

    progress_.setPhase(Phase::verifyingFiles);
    if (!fetchList.empty()) {
        progress_.log("Verifying " + count(fetchList.size()) + " files...");
        std::vector<std::string> failed = verifyPulled(fetchList, *rootFolder);
        if (failed.empty()) {
            progress_.log("All files verified.");
        } else {
            warn(count(failed.size()) + " files failed verification: " + joined(failed));
        }
    }
    progress_.log("File pull complete.");
}

void FileSync::downloadAll(const std::vector<ManifestFile>& fetchList, const std::optional<VerifyResponse>& connection,
                           const std::optional<RootFolder>& root) {
    // `root` exists whenever there is something to fetch.
    if (!connection || !connection->supportsArchive()) {
        for (const auto& file : fetchList) {
            downloadChunked(file, *root, "Downloading: " + file.path + " (" + formatByteCount(file.size) + ")");
        }
        return;
    }
    ArchiveBatchLimits limits = archiveBatchLimits(connection);
    FileBatchPlan plan = FileBatchPlanner::plan(fetchList, limits.maxBatchBytes, limits.largeFileThreshold);
    ArchiveBatchTransfer archive(syncClient_, progress_, options_.uuidSource);
    archive.logPlan(plan.batches, plan.large);
    // The next batches download while one is inflated and extracted.
    ArchivePullPipeline(archive, syncClient_, {}).run(plan.batches, *root, [&](std::size_t i) {
        progress_.advance(static_cast<std::int64_t>(plan.batches[i].files.size()), plan.batches[i].totalBytes);
    });
    for (const auto& file : plan.large) downloadChunked(file, *root, "Downloading (chunked): " + file.path);
}

void FileSync::pushFiles(const std::filesystem::path& root, const std::vector<std::string>& scopes,
                         bool deleteExtraneous, PartialPushList* partial) {
    progress_.setPhase(Phase::buildingManifest);
    std::optional<VerifyResponse> connection = checkConnection();
    std::vector<ManifestFile> remoteFiles = fetchRemoteFiles(scopes);
    std::vector<LocalManifest::UnreadableFolder> unreadable;
    std::vector<ManifestFile> localFiles =
        withoutUnsendableNames(LocalManifest::build(root, scopes, options_.hashThreads, unreadable));
    // Its files would look deleted locally, and their remote copies would be removed.
    if (!unreadable.empty()) {
        throw std::system_error(
            std::error_code(unreadable.front().error, std::generic_category()),
            "Cannot read the local folder " + joinUnderRoot(root.string(), unreadable.front().path).string());
    }

    auto remoteIndex = LocalManifest::indexByPath(remoteFiles);
    std::vector<ManifestFile> uploadList;
    for (const auto& file : localFiles) {
        const bool partlySent = partial && partial->contains(file.path);
        if (partlySent) progress_.log("Sending again: " + file.path + " (a push did not finish sending it)");
        if (partlySent || differs(file, remoteIndex)) uploadList.push_back(file);
    }
    std::vector<std::string> remoteDeleteList;
    if (deleteExtraneous) {
        auto localIndex = LocalManifest::indexByPath(localFiles);
        // The manifest leaves out what it must never send (links out of wp-content, say);
        // such a file still exists here, so its remote copy stays.
        std::optional<RootFolder> localRoot;
        std::error_code error;
        if (std::filesystem::is_directory(root, error)) localRoot.emplace(root);
        for (const auto& file : remoteFiles) {
            if (localIndex.contains(file.path) || (localRoot && localRoot->holdsEntry(file.path))) continue;
            remoteDeleteList.push_back(file.path);
        }
    }

    progress_.log("To upload: " + count(uploadList.size()) + " files");
    if (!remoteDeleteList.empty()) {
        progress_.log("To delete on remote: " + count(remoteDeleteList.size()) + " files");
    }
    progress_.startPlan(static_cast<std::int64_t>(uploadList.size()), totalSize(uploadList));

    uploadAll(uploadList, connection, root, partial);

    for (const auto& path : remoteDeleteList) {
        syncClient_.deleteFile(path);
        progress_.log("Deleted remote: " + path);
    }

    progress_.setPhase(Phase::verifyingFiles);
    if (!uploadList.empty()) {
        std::vector<std::map<std::string, std::string>> expected;
        expected.reserve(uploadList.size());
        for (const auto& file : uploadList) expected.push_back({{"path", file.path}, {"expected_hash", file.hash}});
        FinalizeResponse answer = syncClient_.finalizeFiles(expected);
        progress_.log("Verified: " + std::to_string(answer.verified) + " files");
        if (!answer.failed.empty()) warn(count(answer.failed.size()) + " files failed verification");
        if (partial) {
            std::vector<std::string> confirmed;
            for (const auto& file : uploadList) {
                if (std::ranges::find(answer.failed, file.path) == answer.failed.end()) confirmed.push_back(file.path);
            }
            partial->remove(confirmed);
        }
    }
    progress_.log("File push complete.");
}

void FileSync::uploadAll(const std::vector<ManifestFile>& uploadList, const std::optional<VerifyResponse>& connection,
                         const std::filesystem::path& root, PartialPushList* partial) {
    if (!connection || !connection->supportsArchive()) {
        for (const auto& file : uploadList) uploadChunked(file, root, "Uploading: " + file.path, partial);
        return;
    }
    ArchiveBatchLimits limits = archiveBatchLimits(connection);
    FileBatchPlan plan = FileBatchPlanner::plan(uploadList, limits.maxBatchBytes, limits.largeFileThreshold);
    ArchiveBatchTransfer archive(syncClient_, progress_, options_.uuidSource);
    archive.logPlan(plan.batches, plan.large);
    // The next batches are written and compressed while one uploads.
    ArchivePushPipeline(archive, syncClient_, {options_.bundleThreads, 0}).run(plan.batches, root, [&](std::size_t i) {
        progress_.advance(static_cast<std::int64_t>(plan.batches[i].files.size()), plan.batches[i].totalBytes);
    });
    for (const auto& file : plan.large) uploadChunked(file, root, "Uploading (chunked): " + file.path, partial);
}

void FileSync::uploadChunked(const ManifestFile& file, const std::filesystem::path& root, const std::string& line,
                             PartialPushList* partial) {
    progress_.setCurrentFile(file.path);
    progress_.log(line);
    // Each chunk lands at the remote file's own path: stopped between two, the push leaves
    // it cut short. A file of one chunk is written by one request, whole or not at all.
    if (partial && file.size > ChunkedFileTransfer::chunkSize) partial->add(file.path);
    ChunkProgress chunks(progress_, options_.chunkReportInterval);
    const ChunkedFileTransfer transfer(syncClient_, [&chunks](std::int64_t bytes) { chunks.chunkDone(bytes); });
    if (!transfer.upload(file, root)) progress_.log(skippedUploadLine(file.path));
    chunks.fileDone(file.size);
}

// A run killed while it wrote a side file never removed it, and the manifest never lists
// such files, so nothing else would.
void FileSync::removeLeftoverSideFiles(const std::filesystem::path& root,
                                       const std::vector<std::string>& sideFiles) const {
    if (sideFiles.empty()) return;
    const RootFolder folder(root);
    for (const auto& relative : sideFiles) {
        // Removes files and links only, and never below a link that leads out.
        if (folder.remove(relative))
            progress_.log("Removed a temporary file an interrupted transfer left: " + relative);
    }
}

std::optional<VerifyResponse> FileSync::checkConnection() const {
    // No answer, for whatever reason, only means no bundles: chunks work everywhere.
    try {
        return syncClient_.verify();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<ManifestFile> FileSync::fetchRemoteFiles(const std::vector<std::string>& scopes) const {
    std::vector<ManifestFile> files;
    for (const auto& scope : scopes) {
        progress_.log("Fetching remote manifest (" + scope + ")...");
        ManifestResponse response = syncClient_.fetchManifest(scope);
        std::optional<std::string> prefix = scopePrefix(scope);
        std::size_t outside = 0;
        std::size_t neverSynced = 0;
        for (auto& file : response.files) {
            // The remote lists only what it was asked for; anything else would let it
            // write (or delete) outside the chosen folders.
            if (!prefix || !file.path.starts_with(*prefix)) {
                ++outside;
                continue;
            }
            // What the local side never lists can never compare equal: it would be pulled
            // again on every pull, and a push that deletes would remove the remote's
            // backups and hidden files (an uploads/.htaccess, say).
            if (LocalManifest::isExcludedPath(normalizedRelativePath(file.path))) {
                ++neverSynced;
                continue;
            }
            if (file.size < 0 || file.size > maxRemoteFileSize) {
                throw SyncError::decodingFailed("Invalid size " + std::to_string(file.size) + " of " + file.path +
                                                " in the remote manifest");
            }
            files.push_back(std::move(file));
        }
        if (outside > 0) progress_.log("Ignored " + count(outside) + " remote files outside the " + scope + " scope");
        if (neverSynced > 0) {
            progress_.log("Ignored " + count(neverSynced) + " hidden, backup or temporary remote files in " + scope);
        }
    }
    return files;
}

void FileSync::downloadChunked(const ManifestFile& file, const RootFolder& root, const std::string& line) {
    progress_.setCurrentFile(file.path);
    progress_.log(line);
    ChunkProgress chunks(progress_, options_.chunkReportInterval);
    // The remote manifest never decides a location outside the root.
    if (isCanonicalSafePath(file.path, root.path().string())) {
        const ChunkedFileTransfer transfer(syncClient_, [&chunks](std::int64_t bytes) { chunks.chunkDone(bytes); });
        auto outcome = transfer.download(file, file.path, root);
        if (outcome == ChunkedFileTransfer::DownloadOutcome::folderTarget) {
            progress_.log("Skipped download whose target is a folder: " + file.path);
        }
    }
    chunks.fileDone(file.size);
}

std::vector<std::string> FileSync::verifyPulled(const std::vector<ManifestFile>& fetched,
                                                const RootFolder& root) const {
    std::vector<char> mismatch(fetched.size(), 1);
    parallelFor(fetched.size(), options_.hashThreads, [&](std::size_t i) {
        const ManifestFile& file = fetched[i];
        if (!isCanonicalSafePath(file.path, root.path().string())) return;
        UniqueFd fd = root.openForReading(file.path);
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        mismatch[i] = LocalManifest::hashOpenFile(fd.get()) != file.hash ? 1 : 0;
    });
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        if (mismatch[i] != 0) failed.push_back(fetched[i].path);
    }
    return failed;
}

// The plugin's protocol carries paths as JSON text: a name that is not UTF-8 cannot be
// sent, and must not stop the push of every other file.
std::vector<ManifestFile> FileSync::withoutUnsendableNames(std::vector<ManifestFile> files) const {
    std::erase_if(files, [this](const ManifestFile& file) {
        if (isValidUtf8(file.path)) return false;
        progress_.log("Skipped a file whose name is not valid UTF-8: " + escapeInvalidUtf8(file.path));
        return true;
    });
    return files;
}

}  // namespace qvrn
