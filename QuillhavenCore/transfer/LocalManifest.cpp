/*
 * Lists the files of a root's themes, plugins and uploads scopes with their content hashes.
 * ManifestWalk walks the scope prefixes, and ManifestBuilder runs hashCandidate on each candidate
 * over up to hashThreads threads, collecting unreadable folders and, on request, side files.
 * Hashes are "sha256:" followed by hex, and a file that cannot be read gets an empty one. The same
 * hashing serves single paths and open descriptors, isExcludedPath gives the rule for names left
 * out, and indexByPath maps paths to entries.
 */
#include "transfer/LocalManifest.h"

#include "platform/Crypto.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "transfer/ManifestBuilder.h"
#include "transfer/ManifestWalk.h"
#include "transfer/SideFile.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

// Size of each read while hashing. Each thread holds one buffer of this size.
constexpr std::size_t hashPieceBytes = 65536;

// Unknown scope names are dropped, so a list with none of the three gives no prefixes; duplicates
// are kept.
std::vector<std::string> prefixesFor(const std::vector<std::string>& scopes) {
    std::vector<std::string> prefixes;
    for (const auto& scope : scopes) {
        if (scope == "themes" || scope == "plugins" || scope == "uploads") prefixes.push_back(scope + "/");
    }
    return prefixes;
}

// Opens and hashes one listed file, with size and time from the open file so that all
// three describe the bytes that were read: the only look at a plain file's attributes. A
// file that cannot be opened is listed with an empty hash; one that vanished or became
// something else is left out.
void hashCandidate(ManifestCandidate& candidate, const ManifestWalk& walk) {
    const std::string full = walk.fullPath(candidate.entry.path);
    // O_NONBLOCK keeps the open of a FIFO from blocking, and the fstat below then rejects anything
    // that is not a regular file.
    UniqueFd fd(::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (fd) {
        candidate.keep = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
        if (!candidate.keep) return;
        candidate.takeAttributes(info);
        candidate.entry.hash = LocalManifest::hashOpenFile(fd.get());
        return;
    }
    // A candidate already marked inspected is left as it stands, with no hash.
    if (candidate.inspected) return;
    // Falls back to stat, so a regular file that exists but cannot be opened stays listed with an
    // empty hash.
    candidate.keep = ::stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (candidate.keep) candidate.takeAttributes(info);
}

}  // namespace

std::vector<ManifestFile> LocalManifest::build(const fs::path& root, const std::vector<std::string>& scopes,
                                               unsigned hashThreads) {
    // The list of unreadable folders is thrown away.
    std::vector<UnreadableFolder> ignored;
    return build(root, scopes, hashThreads, ignored);
}

std::vector<ManifestFile> LocalManifest::build(const fs::path& root, const std::vector<std::string>& scopes,
                                               unsigned hashThreads, std::vector<UnreadableFolder>& unreadable,
                                               std::vector<std::string>* sideFiles) {
    // Outputs are cleared first, so a root that is missing still leaves them empty.
    unreadable.clear();
    if (sideFiles) sideFiles->clear();
    std::error_code error;
    // A missing root, or one that is not a folder, gives an empty manifest rather than an error.
    if (!fs::is_directory(root, error)) return {};
    const ManifestWalk walk(root, prefixesFor(scopes));
    ManifestBuilder builder(walk, [&walk](ManifestCandidate& candidate) { hashCandidate(candidate, walk); });
    return builder.run(hashThreads, unreadable, sideFiles);
}

std::string LocalManifest::hashFile(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return hashOpenFile(fd.get());
}

// Reads from the descriptor's current offset to the end. A read error returns an empty string, as
// an unopenable file does.
std::string LocalManifest::hashOpenFile(int fd) {
    Sha256 hasher;
    // Reused by each hashing thread: one piece of memory per thread, not per file.
    thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(hashPieceBytes);
    for (;;) {
        ssize_t count = readRetrying(fd, buffer.get(), hashPieceBytes);
        if (count < 0) return {};
        if (count == 0) break;
        hasher.update(buffer.get(), static_cast<std::size_t>(count));
    }
    return "sha256:" + hexString(hasher.finish());
}

bool LocalManifest::isExcludedPath(std::string_view path) {
    // Hidden names at any depth are excluded, as are paths containing qvrn-backups or qvrn-exports
    // anywhere (so "uploads/my-qvrn-exports-x/a.jpg" too) and side files. For example,
    // "plugins/.git/HEAD" is excluded.
    return path.starts_with('.') || path.find("/.") != std::string_view::npos ||
           path.find("qvrn-backups") != std::string_view::npos || path.find("qvrn-exports") != std::string_view::npos ||
           path.ends_with(SideFile::suffix);
}

std::unordered_map<std::string, ManifestFile> LocalManifest::indexByPath(const std::vector<ManifestFile>& files) {
    std::unordered_map<std::string, ManifestFile> index;
    index.reserve(files.size());
    // try_emplace keeps the first entry when a path appears twice.
    for (const auto& file : files) index.try_emplace(file.path, file);
    return index;
}

}  // namespace qvrn
