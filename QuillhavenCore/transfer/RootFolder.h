#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qvrn {

// A folder that file operations cannot leave: every relative path is resolved strictly
// beneath it, and a path that would climb out (through "..", an absolute link, or a
// link that points elsewhere) fails with EXDEV instead of touching the outside.
// Relative paths are expected to have passed isSafeRelativePath.
class RootFolder {
public:
    // How paths are resolved: by the kernel (openat2 with RESOLVE_BENEATH, links inside
    // the root allowed), or one component at a time refusing every link, which is what
    // kernels without openat2 get.
    enum class Resolution { kernel, componentWalk };

    // Opens `root`, first creating it with its missing parents when `create` is set.
    // Throws std::system_error.
    explicit RootFolder(const std::filesystem::path& root, bool create = false);
    RootFolder(const std::filesystem::path& root, bool create, Resolution resolution);

    const std::filesystem::path& path() const noexcept { return root_; }

    // Creates the folders that lead to `relative` (not `relative` itself). Throws std::system_error.
    void createParentFolders(std::string_view relative) const;

    // False only when nothing at all is at `relative` (no file, folder, link or other
    // entry); a lookup that fails for any other reason counts as something there.
    bool holdsEntry(std::string_view relative) const;

    // True when a folder (not a link to one) is at `relative`.
    bool isFolder(std::string_view relative) const;

    // A new empty file at `relative`, open for writing; whatever non-folder was there is
    // replaced and a link there is not followed. Keeps the permission bits of a regular
    // file it replaces. Throws std::system_error.
    UniqueFd createFile(std::string_view relative, mode_t mode = 0644) const;

    // The file at `relative`, open for reading; an invalid descriptor (errno set) on failure.
    UniqueFd openForReading(std::string_view relative) const;

    // Renames within one folder: `from` and `to` must share their parent. Replaces a file
    // at `to`. Throws std::system_error.
    void rename(std::string_view from, std::string_view to) const;

    // Removes the file (not folder) at `relative`; false (errno set) when that fails.
    bool remove(std::string_view relative) const noexcept;

private:
    struct Split {
        std::string parent;  // "." for the root itself
        std::string name;
    };
    static Split split(std::string_view relative);
    int openBeneath(const std::string& relative, int flags, mode_t mode = 0) const;
    int walkBeneath(const std::string& relative, int flags, mode_t mode) const;
    UniqueFd openParent(const std::string& parent) const;
    // Throws the error for `relative`, saying so when it was refused for leaving the root.
    [[noreturn]] void fail(int error, std::string_view relative) const;

    std::filesystem::path root_;
    UniqueFd rootFd_;
    Resolution resolution_;
};

}  // namespace qvrn
