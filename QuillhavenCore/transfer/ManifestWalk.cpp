#include "transfer/ManifestWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>

namespace qvrn {

namespace {

namespace fs = std::filesystem;

// Whole seconds since 1970, the fraction cut toward zero (also before 1970).
std::int64_t secondsOf(const struct timespec& time) {
    std::int64_t seconds = time.tv_sec;
    if (seconds < 0 && time.tv_nsec > 0) seconds += 1;
    return seconds;
}

std::string canonicalText(const char* path) {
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

ManifestWalk::ManifestWalk(const fs::path& root, std::vector<std::string> prefixes)
    : root_(root), prefix_(fullPathPrefix(root)), prefixes_(std::move(prefixes)) {}

std::string ManifestWalk::fullPathPrefix(const fs::path& root) { return (root / "").native(); }

void ManifestWalk::run(const std::function<bool(ManifestCandidate&&)>& found) {
    found_ = &found;
    visit("");
    found_ = nullptr;
}

bool ManifestWalk::visit(const std::string& relativeFolder) {
    const std::string folder = relativeFolder.empty() ? root_.native() : prefix_ + relativeFolder;
    std::vector<Listed> entries;
    {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
        if (!dir) {
            unreadable_.push_back({relativeFolder, errno});
            return true;
        }
        for (;;) {
            errno = 0;
            const struct dirent* listed = ::readdir(dir.get());
            if (listed == nullptr) {
                // What was listed before the failure is still walked.
                if (errno != 0) unreadable_.push_back({relativeFolder, errno});
                break;
            }
            if (std::strcmp(listed->d_name, ".") == 0 || std::strcmp(listed->d_name, "..") == 0) continue;
            entries.push_back({listed->d_name, listed->d_type});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    for (const auto& listed : entries) {
        std::string relative = relativeFolder.empty() ? listed.name : relativeFolder + "/" + listed.name;
        unsigned char type = listed.type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::lstat((prefix_ + relative).c_str(), &info) != 0) continue;
            type = static_cast<unsigned char>(IFTODT(info.st_mode));
        }
        if (type == DT_DIR) {
            if (worthEntering(relative) && !visit(relative)) return false;
        } else if (!consider(relative, type == DT_LNK, type == DT_REG)) {
            return false;
        }
    }
    return true;
}

bool ManifestWalk::worthEntering(const std::string& folder) const {
    if (LocalManifest::isExcludedPath(folder)) return false;
    if (prefixes_.empty() || folder.find('/') != std::string::npos) return true;
    return std::ranges::any_of(prefixes_, [&](const auto& prefix) { return prefix == folder + "/"; });
}

bool ManifestWalk::consider(const std::string& relative, bool isLink, bool isRegular) {
    if (!prefixes_.empty() &&
        std::ranges::none_of(prefixes_, [&](const auto& prefix) { return relative.starts_with(prefix); })) {
        return true;
    }
    if (LocalManifest::isExcludedPath(relative)) return true;
    // A plain file is inspected by whoever opens it; a link must be followed now to learn
    // whether it leads to a regular file inside the root. Anything else is never listed.
    if (isRegular) return (*found_)({{relative, {}, 0, 0}, false});
    if (!isLink) return true;
    const std::string full = prefix_ + relative;
    struct stat info {};
    if (::stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    if (!leadsInsideRoot(full)) return true;
    ManifestCandidate candidate{{relative, {}, 0, 0}, true};
    candidate.takeAttributes(info);
    return (*found_)(std::move(candidate));
}

// A link to a file elsewhere (a key in the home folder, say) must never be pushed.
bool ManifestWalk::leadsInsideRoot(const std::string& full) {
    if (canonicalRoot_.empty()) canonicalRoot_ = canonicalText(root_.c_str());
    std::string target = canonicalText(full.c_str());
    return !canonicalRoot_.empty() && target.starts_with(canonicalRoot_ == "/" ? "/" : canonicalRoot_ + "/");
}

}  // namespace qvrn
