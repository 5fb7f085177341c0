#pragma once

#include "sync/ManifestFile.h"

#include <filesystem>
#include <memory>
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

struct ManifestFolder;

// One eligible name of a folder: a file, or a folder worth entering.
struct ManifestFolderEntry {
    ManifestCandidate file;  // unused for a folder
    std::unique_ptr<ManifestFolder> folder;
};

struct ManifestFolder {
    std::string path;  // relative to the root; "" for the root itself
    int error = 0;  // errno of a listing that failed; what was listed before stays
    std::vector<ManifestFolderEntry> entries;  // names in byte order
    std::vector<std::string> sideFiles;  // "*.qvrn-tmp" files beside eligible names, never listed
};

// The rules of the walk below a root: which names a manifest lists, in which order. The
// manifest is the depth-first flattening of the folders, a folder's contents right after
// the folder. Folders whose every descendant would be excluded are not entered.
//
// Plain files and folders are judged by the type their folder's listing gives, so the walk
// reads no plain file's attributes: whoever opens the file learns them then. Only links
// (and the rare file system that gives no type) cost a look of their own. list() may run
// on several threads at once, each on its own folder.
class ManifestWalk {
public:
    // `prefixes`: "themes/" and the like; empty for the whole tree.
    ManifestWalk(const std::filesystem::path& root, std::vector<std::string> prefixes);

    // Fills `folder.entries`, `folder.sideFiles` and `folder.error` from the folder at
    // `folder.path`.
    void list(ManifestFolder& folder) const;

    // The path a file of the walk is opened by.
    std::string fullPath(const std::string& relative) const { return prefix_ + relative; }

private:
    bool worthEntering(const std::string& folder) const;
    bool eligible(const std::string& relative) const;
    bool leadsInsideRoot(const std::string& full) const;

    std::filesystem::path root_;
    std::string prefix_;  // the root with one "/" after it
    std::vector<std::string> prefixes_;
    std::string canonicalRoot_;
};

}  // namespace qvrn
