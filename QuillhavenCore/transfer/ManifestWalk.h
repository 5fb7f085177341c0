#pragma once

#include "sync/ManifestFile.h"
#include "transfer/LocalManifest.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qvrn {

// One file the walk found eligible, before it is hashed.
struct ManifestCandidate {
    ManifestFile entry;  // path set; size and time set only when `inspected`
    bool inspected = false;  // a link: the walk has already followed it to its file
    bool keep = true;  // cleared when the file vanished or became something else

    // Size and time (whole seconds, cut toward zero) from the file's attributes.
    void takeAttributes(const struct stat& info);
};

// Lists the eligible files below a root depth-first, a folder's contents right after the
// folder, names in byte order. Folders whose every descendant would be excluded are not
// entered. Plain files and folders are judged by the type their folder's listing gives,
// so the walk reads no file's attributes: whoever opens a file learns them then. Only
// links (and the rare file system that gives no type) cost a look of their own.
class ManifestWalk {
public:
    // `prefixes`: "themes/" and the like; empty for the whole tree.
    ManifestWalk(const std::filesystem::path& root, std::vector<std::string> prefixes);

    // Hands each eligible file to `found` as soon as it is seen; stops early when `found`
    // returns false. `root` must be a folder.
    void run(const std::function<bool(ManifestCandidate&&)>& found);

    const std::vector<LocalManifest::UnreadableFolder>& unreadable() const { return unreadable_; }

    // The path a file of the walk is opened by: `root` / its relative path.
    static std::string fullPathPrefix(const std::filesystem::path& root);

private:
    bool visit(const std::string& relativeFolder);
    bool worthEntering(const std::string& folder) const;
    bool consider(const std::string& relative, bool isLink, bool isRegular);
    bool leadsInsideRoot(const std::string& full);

    std::filesystem::path root_;
    std::string prefix_;
    std::vector<std::string> prefixes_;
    std::string canonicalRoot_;
    const std::function<bool(ManifestCandidate&&)>* found_ = nullptr;
    std::vector<LocalManifest::UnreadableFolder> unreadable_;
};

}  // namespace qvrn
