#pragma once

#include <filesystem>
#include <string_view>

namespace qvrn {

// The process's private temporary folder (mode 0700, made on first use in $TMPDIR or /tmp,
// removed with everything in it when the process exits normally). The process holds a
// lock on a marker file inside it for as long as it runs.
const std::filesystem::path& privateTempFolder();

// Removes the private temporary folder with everything in it, if this process made one: for
// an exit that skips static destructors. Nothing may be put there afterwards.
void removePrivateTempFolder() noexcept;

// Removes the private temporary folders (of this user, in `base`) whose process no longer
// runs: a process that was killed leaves its folder, and an import's can hold gigabytes.
// Called when a process makes its own folder; the app also calls it at start.
void removeAbandonedTempFolders(const std::filesystem::path& base);
void removeAbandonedTempFolders();

// A new empty file in the private folder, created exclusively with mode 0600.
// Its name is `name` when no file of that name exists yet, otherwise `name` with a
// counter before the extension. Throws std::system_error.
std::filesystem::path createTempFile(std::string_view name);

// A new folder (mode 0700) in the private folder, named like createTempFile.
std::filesystem::path createTempFolder(std::string_view name);

// Removes a file or folder and ignores every failure.
void removeTemporaryFile(const std::filesystem::path& path) noexcept;

// Removes the path when it goes out of scope.
class ScopedTempPath {
public:
    explicit ScopedTempPath(std::filesystem::path path) : path_(std::move(path)) {}
    ~ScopedTempPath() { removeTemporaryFile(path_); }
    ScopedTempPath(const ScopedTempPath&) = delete;
    ScopedTempPath& operator=(const ScopedTempPath&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qvrn
