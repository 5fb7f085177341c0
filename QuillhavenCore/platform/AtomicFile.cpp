#include "platform/AtomicFile.h"

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrn {

namespace {

constexpr std::string_view kSideSuffix = ".tmp-";
constexpr std::size_t kSideRandomChars = 6;  // mkostemp's XXXXXX

// Side files of earlier writes of `path` that a killed process left behind. A writer holds
// a lock on its side file while it lives, so a lock that can be taken marks a leftover.
void removeLeftoverSideFiles(const std::filesystem::path& folder, const std::string& sidePrefix) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != sidePrefix.size() + kSideRandomChars ||
            name.compare(0, sidePrefix.size(), sidePrefix) != 0) {
            continue;
        }
        const UniqueFd leftover(::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        struct stat info {};
        if (!leftover || ::fstat(leftover.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) continue;
        ::unlink(it->path().c_str());
    }
}

// The file a chain of symbolic links at `path` ends in, so that a replaced file stays where the
// user's link points and the link stays a link.
std::filesystem::path linkTarget(std::filesystem::path path) {
    constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path walk
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
        std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) throwErrno(error.value(), "Cannot read the link " + path.string());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    throwErrno(ELOOP, "Too many links at " + path.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& link, std::string_view bytes, mode_t mode) {
    const std::filesystem::path path = linkTarget(link);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const std::string sidePrefix = "." + path.filename().string() + std::string(kSideSuffix);
    std::string side = (folder / (sidePrefix + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(side.data(), O_CLOEXEC));
    if (!fd) throwErrno("Cannot create a file in " + folder.string());
    // The lock tells a later cleanup that this side file lives; it is held through the
    // rename by a second descriptor, since the first is closed before it.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    const UniqueFd lockHolder(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    removeLeftoverSideFiles(folder, sidePrefix);

    try {
        writeFully(fd.get(), bytes, "Cannot write " + side);
        if (::fchmod(fd.get(), mode) != 0) throwErrno("Cannot set the mode of " + side);
        if (::fsync(fd.get()) != 0) throwErrno("Cannot sync " + side);
        if (const int error = fd.close()) throwErrno(error, "Cannot close " + side);
        if (::rename(side.c_str(), path.c_str()) != 0) throwErrno("Cannot replace " + path.string());
    } catch (...) {
        ::unlink(side.c_str());
        throw;
    }
    // Make the rename itself durable.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer forever.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) throwErrno("Cannot open " + path.string());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throwErrno("Cannot read " + path.string());
    if (!S_ISREG(info.st_mode)) throwErrno(EINVAL, "Not a regular file: " + path.string());
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = readRetrying(fd.get(), buffer, sizeof buffer);
        if (n < 0) throwErrno("Cannot read " + path.string());
        if (n == 0) return content;
        if (content.size() + static_cast<std::size_t>(n) > maxBytes)
            throwErrno(EFBIG, "File too large: " + path.string());
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace qvrn
