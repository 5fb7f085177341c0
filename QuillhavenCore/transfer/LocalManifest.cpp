#include "transfer/LocalManifest.h"

#include "platform/Crypto.h"
#include "platform/FdIo.h"
#include "platform/ParallelFor.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t hashPieceBytes = 65536;

std::vector<std::string> prefixesFor(const std::vector<std::string>& scopes) {
    std::vector<std::string> prefixes;
    for (const auto& scope : scopes) {
        if (scope == "themes" || scope == "plugins" || scope == "uploads") prefixes.push_back(scope + "/");
    }
    return prefixes;
}

// Whole seconds since 1970, the fraction cut toward zero (also before 1970).
std::int64_t secondsOf(const struct timespec& time) {
    std::int64_t seconds = time.tv_sec;
    if (seconds < 0 && time.tv_nsec > 0) seconds += 1;
    return seconds;
}

std::string canonicalText(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string text(resolved);
    std::free(resolved);
    return text;
}

struct Candidate {
    ManifestFile entry;
    fs::path full;
    bool inspected = false;  // size and time already read by the walk
    bool keep = true;
};

// Lists eligible files depth-first, a folder's contents right after the folder, names
// in byte order. Folders whose every descendant would be excluded are not entered.
class Walk {
public:
    Walk(const fs::path& root, std::vector<std::string> prefixes) : root_(root), prefixes_(std::move(prefixes)) {}

    std::vector<Candidate> run() {
        std::error_code error;
        if (!fs::is_directory(root_, error)) return {};
        visit("", root_);
        return std::move(found_);
    }

    std::vector<LocalManifest::UnreadableFolder> unreadable() const { return unreadable_; }

private:
    void visit(const std::string& relativeFolder, const fs::path& folder) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) {
            unreadable_.push_back({relativeFolder, error.value()});
            return;
        }
        std::vector<fs::directory_entry> entries;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) {
                unreadable_.push_back({relativeFolder, error.value()});
                break;
            }
            entries.push_back(*it);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
        for (const auto& entry : entries) {
            std::string name = entry.path().filename().native();
            std::string relative = relativeFolder.empty() ? name : relativeFolder + "/" + name;
            std::error_code typeError;
            fs::file_status own = entry.symlink_status(typeError);
            if (typeError) continue;
            if (fs::is_directory(own)) {
                if (worthEntering(relative)) visit(relative, entry.path());
            } else {
                consider(relative, entry.path(), fs::is_symlink(own), fs::is_regular_file(own));
            }
        }
    }

    bool worthEntering(const std::string& folder) const {
        if (LocalManifest::isExcludedPath(folder)) return false;
        if (prefixes_.empty() || folder.find('/') != std::string::npos) return true;
        return std::ranges::any_of(prefixes_, [&](const auto& prefix) { return prefix == folder + "/"; });
    }

    void consider(const std::string& relative, const fs::path& full, bool isLink, bool isRegular) {
        if (!prefixes_.empty() &&
            std::ranges::none_of(prefixes_, [&](const auto& prefix) { return relative.starts_with(prefix); })) {
            return;
        }
        if (LocalManifest::isExcludedPath(relative)) return;
        // A plain file is inspected by the hashing threads; anything else must be followed
        // now to learn whether it leads to a regular file inside the root.
        if (isRegular) {
            found_.push_back({{relative, {}, 0, 0}, full, false});
            return;
        }
        struct stat info {};
        if (::stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        if (isLink && !leadsInsideRoot(full)) return;
        found_.push_back({{relative, {}, static_cast<std::int64_t>(info.st_size), secondsOf(info.st_mtim)}, full, true});
    }

    // A link to a file elsewhere (a key in the home folder, say) must never be pushed.
    bool leadsInsideRoot(const fs::path& full) {
        if (canonicalRoot_.empty()) canonicalRoot_ = canonicalText(root_);
        std::string target = canonicalText(full);
        return !canonicalRoot_.empty() && target.starts_with(canonicalRoot_ == "/" ? "/" : canonicalRoot_ + "/");
    }

    fs::path root_;
    std::vector<std::string> prefixes_;
    std::string canonicalRoot_;
    std::vector<Candidate> found_;
    std::vector<LocalManifest::UnreadableFolder> unreadable_;
};

void takeAttributes(Candidate& candidate, const struct stat& info) {
    candidate.entry.size = static_cast<std::int64_t>(info.st_size);
    candidate.entry.modified = secondsOf(info.st_mtim);
}

// Opens and hashes one listed file, with size and time from the open file so that all
// three describe the bytes that were read. A file that cannot be opened is listed with
// an empty hash; one that vanished or became something else is left out.
void hashCandidate(Candidate& candidate) {
    UniqueFd fd(::open(candidate.full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (fd) {
        candidate.keep = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
        if (!candidate.keep) return;
        takeAttributes(candidate, info);
        candidate.entry.hash = LocalManifest::hashOpenFile(fd.get());
        return;
    }
    if (candidate.inspected) return;
    candidate.keep = ::stat(candidate.full.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (candidate.keep) takeAttributes(candidate, info);
}

}  // namespace

std::vector<ManifestFile> LocalManifest::build(const fs::path& root, const std::vector<std::string>& scopes,
                                               unsigned hashThreads) {
    std::vector<UnreadableFolder> ignored;
    return build(root, scopes, hashThreads, ignored);
}

std::vector<ManifestFile> LocalManifest::build(const fs::path& root, const std::vector<std::string>& scopes,
                                               unsigned hashThreads, std::vector<UnreadableFolder>& unreadable) {
    Walk walk(root, prefixesFor(scopes));
    std::vector<Candidate> candidates = walk.run();
    unreadable = walk.unreadable();
    parallelFor(candidates.size(), hashThreads, [&](std::size_t i) { hashCandidate(candidates[i]); });
    std::vector<ManifestFile> files;
    files.reserve(candidates.size());
    for (auto& candidate : candidates) {
        if (candidate.keep) files.push_back(std::move(candidate.entry));
    }
    return files;
}

std::string LocalManifest::hashFile(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return hashOpenFile(fd.get());
}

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
    return path.starts_with('.') || path.find("/.") != std::string_view::npos ||
           path.find("qvrn-backups") != std::string_view::npos || path.find("qvrn-exports") != std::string_view::npos ||
           path.ends_with(".qvrn-tmp");
}

std::unordered_map<std::string, ManifestFile> LocalManifest::indexByPath(const std::vector<ManifestFile>& files) {
    std::unordered_map<std::string, ManifestFile> index;
    index.reserve(files.size());
    for (const auto& file : files) index.try_emplace(file.path, file);
    return index;
}

}  // namespace qvrn
