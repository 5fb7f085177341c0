/*
 * Thin wrappers over POSIX descriptors: reads and writes that retry EINTR, an open that refuses a
 * symbolic link at the end of the path, a whole-file reader built on readRetrying, and the
 * throwErrno pair that every failure here goes through.
 */
#include "platform/FdIo.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace qvrn {

ssize_t readRetrying(int fd, void* buffer, std::size_t size) noexcept {
    for (;;) {
        ssize_t count = ::read(fd, buffer, size);
        // Only EINTR is retried; any other error returns -1 with errno as read left it.
        if (count >= 0 || errno != EINTR) return count;
    }
}

UniqueFd openNoFollow(const std::filesystem::path& path, int flags) {
    // With O_NOFOLLOW, a symbolic link as the last component makes open fail (ELOOP) and throw;
    // the 0600 mode applies only when flags include O_CREAT.
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throwErrno(path.string());
    return fd;
}

void readInPieces(const std::filesystem::path& path, std::size_t pieceBytes,
                  const std::function<void(std::string_view)>& piece) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) throwErrno(path.string());
    // The buffer is left uninitialised; only the count bytes actually read are ever passed on.
    auto buffer = std::make_unique_for_overwrite<char[]>(pieceBytes);
    for (;;) {
        const ssize_t count = readRetrying(fd.get(), buffer.get(), pieceBytes);
        if (count < 0) throwErrno(path.string());
        if (count == 0) return;
        piece({buffer.get(), static_cast<std::size_t>(count)});
    }
}

void writeFully(int fd, std::string_view bytes, const std::string& what) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            throwErrno(what);
        }
        // A short write drops just what was written and loops for the rest.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

void throwErrno(const std::string& what) { throwErrno(errno, what); }

void throwErrno(int errorNumber, const std::string& what) {
    throw std::system_error(errorNumber, std::generic_category(), what);
}

}  // namespace qvrn
