/*
 * Opens, creates, renames and removes entries below a root through a descriptor held on the root,
 * so that paths are resolved only beneath it. Lookups go through openBeneath(): openat2 with
 * RESOLVE_BENEATH when a probe at construction finds it available, otherwise walkBeneath(), one
 * component at a time. Changes open the parent folder that way, then act on the final name
 * relative to it; failures throw errno errors naming the full path.
 */
#include "transfer/RootFolder.h"

#include "platform/FdIo.h"
#include "transfer/SafeRelativePath.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace qvrn {

namespace {

constexpr mode_t folderMode = 0755;

// Retries while interrupted by a signal; gives a descriptor, or -1 with errno set.
long openat2Call(int dirFd, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags) | O_CLOEXEC;
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    // A path or link resolving above the root fails instead of escaping.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long result;
    do {
        result = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Kernels before 5.6, and sandboxes that filter the call, answer ENOSYS or EPERM.
RootFolder::Resolution detectResolution(int rootFd) {
    long fd = openat2Call(rootFd, ".", O_PATH | O_DIRECTORY, 0);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return RootFolder::Resolution::kernel;
    }
    // Any other failure does not show the call missing, so kernel resolution is kept.
    return (errno == ENOSYS || errno == EPERM) ? RootFolder::Resolution::componentWalk : RootFolder::Resolution::kernel;
}

std::vector<std::string> componentsOf(std::string_view relative) {
    std::vector<std::string> parts;
    for (std::string_view part : pathComponents(relative)) parts.emplace_back(part);
    return parts;
}

UniqueFd openRoot(const std::filesystem::path& root, bool create) {
    if (create) {
        std::error_code error;
        std::filesystem::create_directories(root, error);
        if (error) throw std::system_error(error, root.string());
    }
    // O_PATH: the descriptor only anchors *at calls and needs no read permission on the folder.
    UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwErrno(root.string());
    return fd;
}

}  // namespace

RootFolder::RootFolder(const std::filesystem::path& root, bool create)
    : root_(root), rootFd_(openRoot(root, create)), resolution_(detectResolution(rootFd_.get())) {}

RootFolder::RootFolder(const std::filesystem::path& root, bool create, Resolution resolution)
    : root_(root), rootFd_(openRoot(root, create)), resolution_(resolution) {}

RootFolder::Split RootFolder::split(std::string_view relative) {
    std::vector<std::string> parts = componentsOf(relative);
    if (parts.empty()) return {".", "."};
    // Example: "a/b/c.txt" gives parent "a/b", name "c.txt"; "c.txt" gives parent "."; an empty
    // path gives "." for both.
    Split result{".", parts.back()};
    parts.pop_back();
    if (!parts.empty()) {
        result.parent.clear();
        for (const auto& part : parts) result.parent += (result.parent.empty() ? "" : "/") + part;
    }
    return result;
}

int RootFolder::openBeneath(const std::string& relative, int flags, mode_t mode) const {
    if (resolution_ == Resolution::componentWalk) return walkBeneath(relative, flags, mode);
    return static_cast<int>(openat2Call(rootFd_.get(), relative.c_str(), flags, mode));
}

// One component at a time from the root, following no link at all, so nothing
// resolves outside the root even without kernel help.
int RootFolder::walkBeneath(const std::string& relative, int flags, mode_t mode) const {
    std::vector<std::string> parts = componentsOf(relative);
    // A duplicate, so replacing `current` never closes the root descriptor.
    UniqueFd current(::fcntl(rootFd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) return -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            // EXDEV, the error the kernel path gives for escaping, so fail() reports it as leading
            // outside.
            errno = EXDEV;
            return -1;
        }
        bool last = i + 1 == parts.size();
        // Intermediate steps open folders only and no step follows a link, even one staying inside
        // the root.
        int stepFlags = last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd next(::openat(current.get(), parts[i].c_str(), stepFlags, mode));
        if (!next) return -1;
        current = std::move(next);
    }
    // An empty path reopens the root itself with the caller's flags.
    if (parts.empty()) return ::openat(rootFd_.get(), ".", flags | O_CLOEXEC, mode);
    return current.release();
}

UniqueFd RootFolder::openParent(const std::string& parent) const {
    UniqueFd fd(openBeneath(parent, O_PATH | O_DIRECTORY));
    if (!fd) fail(errno, parent);
    return fd;
}

void RootFolder::createParentFolders(std::string_view relative) const {
    std::vector<std::string> parts = componentsOf(relative);
    // Fewer than two components: the entry sits in the root and needs no folder.
    if (parts.size() < 2) return;
    parts.pop_back();
    // Usually the folder is there already: one lookup instead of one per level.
    if (UniqueFd existing(openBeneath(split(relative).parent, O_PATH | O_DIRECTORY)); existing) return;
    std::string prefix;
    for (const auto& part : parts) {
        std::string parent = prefix.empty() ? "." : prefix;
        prefix += (prefix.empty() ? "" : "/") + part;
        UniqueFd existing(openBeneath(prefix, O_PATH | O_DIRECTORY));
        if (existing) continue;
        // Only a missing folder is made; a file in the way, a link out or a denied lookup is
        // thrown.
        if (errno != ENOENT) fail(errno, prefix);
        UniqueFd parentFd = openParent(parent);
        if (::mkdirat(parentFd.get(), part.c_str(), folderMode) != 0 && errno != EEXIST) {
            fail(errno, prefix);
        }
    }
    openParent(prefix);  // the last folder made must be usable, not a link out
}

bool RootFolder::holdsEntry(std::string_view relative) const {
    UniqueFd fd(openBeneath(std::string(relative), O_PATH | O_NOFOLLOW));
    // Failures other than a missing entry, such as a lookup refused for leading out or for
    // permission, count as present.
    return fd || (errno != ENOENT && errno != ENOTDIR);
}

bool RootFolder::isFolder(std::string_view relative) const {
    // O_NOFOLLOW with O_PATH opens a link itself, so a link to a folder is not a folder.
    UniqueFd fd(openBeneath(std::string(relative), O_PATH | O_NOFOLLOW));
    struct stat info {};
    return fd && ::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode);
}

UniqueFd RootFolder::createFile(std::string_view relative, mode_t mode) const {
    Split parts = split(relative);
    UniqueFd parent = openParent(parts.parent);
    struct stat old {};
    // A replaced regular file keeps its permission bits; if the old entry cannot be unlinked, the
    // O_EXCL create fails and throws.
    if (::fstatat(parent.get(), parts.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
        ::unlinkat(parent.get(), parts.name.c_str(), 0);
    }
    // O_EXCL with O_NOFOLLOW: whatever appears at the name meanwhile, even a link, is not opened.
    UniqueFd fd(::openat(parent.get(), parts.name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) fail(errno, relative);
    return fd;
}

UniqueFd RootFolder::openForReading(std::string_view relative) const {
    // O_NONBLOCK keeps a FIFO from blocking the open; failure gives an empty descriptor, not an
    // exception, with errno set.
    return UniqueFd(openBeneath(std::string(relative), O_RDONLY | O_NONBLOCK | O_NOCTTY));
}

void RootFolder::rename(std::string_view from, std::string_view to) const {
    Split source = split(from);
    Split target = split(to);
    // Only within one folder, so one parent descriptor serves both names.
    if (source.parent != target.parent) fail(EXDEV, to);
    UniqueFd parent = openParent(source.parent);
    if (::renameat(parent.get(), source.name.c_str(), parent.get(), target.name.c_str()) != 0) {
        fail(errno, to);
    }
}

bool RootFolder::remove(std::string_view relative) const noexcept {
    try {
        Split parts = split(relative);
        UniqueFd parent(openBeneath(parts.parent, O_PATH | O_DIRECTORY));
        return parent && ::unlinkat(parent.get(), parts.name.c_str(), 0) == 0;
    } catch (...) {
        return false;
    }
}

void RootFolder::fail(int error, std::string_view relative) const {
    std::string where = joinUnderRoot(root_.string(), relative).string();
    if (error == EXDEV || error == ELOOP) where += " leads outside " + root_.string();
    throwErrno(error, where);
}

}  // namespace qvrn
