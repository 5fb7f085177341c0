#pragma once

#include "sync/ManifestFile.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvrn {

// The local side of a file comparison: a walk of wp-content that lists each eligible
// file with its size, modification time and "sha256:" content hash. Nothing here fails:
// what cannot be read is left out, or listed with an empty hash.
class LocalManifest {
public:
    // The files below `root` within the scopes ("themes", "plugins", "uploads"; other
    // names are ignored, and no usable name means the whole tree). Hidden paths, backup
    // and export folders, leftover "*.qvrn-tmp" files, non-regular files and links that
    // lead out of `root` are left out. Folders are listed and files hashed on `hashThreads`
    // threads, the calling one among them (0: one per processor, at most 8); the result
    // keeps the walk's order either way.
    static std::vector<ManifestFile> build(const std::filesystem::path& root, const std::vector<std::string>& scopes,
                                           unsigned hashThreads = 0);

    // A folder the walk could not list: its files are missing from the manifest.
    struct UnreadableFolder {
        std::string path;  // relative to the root; "" for the root itself
        int error = 0;  // errno
    };
    // The same, also telling which folders could not be listed and, when `sideFiles` is
    // given, which "*.qvrn-tmp" files a killed transfer left beside the files it would list
    // (relative to the root): found on the same walk, so they cost no second one.
    static std::vector<ManifestFile> build(const std::filesystem::path& root, const std::vector<std::string>& scopes,
                                           unsigned hashThreads, std::vector<UnreadableFolder>& unreadable,
                                           std::vector<std::string>* sideFiles = nullptr);

    // "sha256:" + 64 lower-case hex digits of the file's bytes, or "" when it cannot be
    // opened or read, or is not a regular file.
    static std::string hashFile(const std::filesystem::path& path);

    // The same for an open descriptor, read from its current offset to its end.
    static std::string hashOpenFile(int fd);

    // True for paths a manifest never lists, whatever the scope: hidden files and folders,
    // backup and export folders, and "*.qvrn-tmp" side files.
    static bool isExcludedPath(std::string_view path);

    // Entries by path; where a path repeats, the first entry wins.
    static std::unordered_map<std::string, ManifestFile> indexByPath(const std::vector<ManifestFile>& files);
};

}  // namespace qvrn
