/*
 * Applies the walk's rules with POSIX directory calls: list() reads a folder's names, sorts them
 * by bytes and turns each into a subfolder to enter, a side file or a file candidate. Types come
 * from the listing; only unknown types and links are looked up here. A link is kept only when it
 * reaches a regular file under the root's canonical path, resolved once at construction.
 */
#include "transfer/ManifestWalk.h"

#include "transfer/LocalManifest.h"
#include "transfer/SideFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

// Whole seconds since 1970, the fraction cut toward zero (also before 1970).
std::int64_t secondsOf(const struct timespec& time) {
    // Example: -1.5 s is tv_sec -2 with tv_nsec 500000000, giving -1; times after 1970 already cut
    // toward zero.
    std::int64_t seconds = time.tv_sec;
    if (seconds < 0 && time.tv_nsec > 0) seconds += 1;
    return seconds;
}

std::string canonicalText(const char* path) {
    // With a null buffer realpath allocates the result; any failure gives an empty string.
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return {};
    std::string text(resolved);
    std::free(resolved);
    return text;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Listed {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

}  // namespace

void ManifestCandidate::takeAttributes(const struct stat& info) {
    entry.size = static_cast<std::int64_t>(info.st_size);
    entry.modified = secondsOf(info.st_mtim);
}

// root / "" adds one separator, "/srv/site" giving "/srv/site/". An empty canonical root rejects
// every link.
ManifestWalk::ManifestWalk(const fs::path& root, std::vector<std::string> prefixes)
    : root_(root),
      prefix_((root / "").native()),
      prefixes_(std::move(prefixes)),
      canonicalRoot_(canonicalText(root.c_str())) {}

void ManifestWalk::list(ManifestFolder& folder) const {
    const std::string full = folder.path.empty() ? root_.native() : fullPath(folder.path);
    std::vector<Listed> names;
    {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(full.c_str()));
        if (!dir) {
            folder.error = errno;
            return;
        }
        for (;;) {
            // Reset so a null from readdir tells an error from the end; names read before an error
            // are kept.
            errno = 0;
            const struct dirent* listed = ::readdir(dir.get());
            if (listed == nullptr) {
                if (errno != 0) folder.error = errno;
                break;
            }
            if (std::strcmp(listed->d_name, ".") == 0 || std::strcmp(listed->d_name, "..") == 0) continue;
            names.push_back({listed->d_name, listed->d_type});
        }
    }
    // readdir's order is unspecified; std::string comparison sorts by bytes.
    std::sort(names.begin(), names.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    folder.entries.reserve(names.size());
    for (const auto& listed : names) {
        std::string relative = folder.path.empty() ? listed.name : folder.path + "/" + listed.name;
        unsigned char type = listed.type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            // lstat, so a link is seen as a link; a name gone meanwhile is skipped.
            if (::lstat(fullPath(relative).c_str(), &info) != 0) continue;
            type = static_cast<unsigned char>(IFTODT(info.st_mode));
        }
        if (type == DT_DIR) {
            if (worthEntering(relative)) {
                folder.entries.push_back(
                    {{}, std::make_unique<ManifestFolder>(ManifestFolder{std::move(relative), 0, {}})});
            }
            continue;
        }
        // What a transfer killed while it replaced an eligible file left beside it.
        if (type == DT_REG && relative.ends_with(SideFile::suffix) &&
            eligible(relative.substr(0, relative.size() - SideFile::suffix.size()))) {
            // Example: "a.php.qvrn-tmp" is recorded when "a.php" would be eligible, and never
            // becomes a candidate.
            folder.sideFiles.push_back(std::move(relative));
            continue;
        }
        // A plain file is inspected by whoever opens it; a link must be followed now to
        // learn whether it leads to a regular file inside the root. Anything else is never
        // listed.
        if ((type != DT_REG && type != DT_LNK) || !eligible(relative)) continue;
        ManifestCandidate candidate{{std::move(relative), {}, 0, 0}, false};
        if (type == DT_LNK) {
            const std::string linkPath = fullPath(candidate.entry.path);
            struct stat info {};
            // stat follows the link: a dangling one, or one to a folder or device, is dropped.
            if (::stat(linkPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            if (!leadsInsideRoot(linkPath)) continue;
            candidate.inspected = true;
            candidate.takeAttributes(info);
        }
        folder.entries.push_back({std::move(candidate), nullptr});
    }
}

bool ManifestWalk::worthEntering(const std::string& folder) const {
    if (LocalManifest::isExcludedPath(folder)) return false;
    // Only top-level folders meet the prefixes: with {"themes/"}, "themes" is entered and
    // "plugins" not; deeper folders pass once their parent did.
    if (prefixes_.empty() || folder.find('/') != std::string::npos) return true;
    return std::ranges::any_of(prefixes_, [&](const auto& prefix) { return prefix == folder + "/"; });
}

bool ManifestWalk::eligible(const std::string& relative) const {
    // With prefixes set, a file at the top such as "index.php" matches none and is left out.
    if (!prefixes_.empty() &&
        std::ranges::none_of(prefixes_, [&](const auto& prefix) { return relative.starts_with(prefix); })) {
        return false;
    }
    return !LocalManifest::isExcludedPath(relative);
}

// A link to a file elsewhere (a key in the home folder, say) must never be pushed.
bool ManifestWalk::leadsInsideRoot(const std::string& full) const {
    std::string target = canonicalText(full.c_str());
    // The trailing "/" keeps "/srv/site2/x" from matching root "/srv/site"; a root of "/" takes no
    // second slash.
    return !canonicalRoot_.empty() && target.starts_with(canonicalRoot_ == "/" ? "/" : canonicalRoot_ + "/");
}

}  // namespace qvrn
