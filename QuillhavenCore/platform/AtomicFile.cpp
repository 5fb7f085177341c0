#include "platform/AtomicFile.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrn {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "Cannot write " + path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string side = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(side.data(), O_CLOEXEC);
    if (fd < 0) fail(errno, "Cannot create a file in " + folder.string());

    try {
        writeAll(fd, bytes, side);
        if (::fchmod(fd, mode) != 0) fail(errno, "Cannot set the mode of " + side);
        if (::fsync(fd) != 0) fail(errno, "Cannot sync " + side);
        if (::close(fd) != 0) {
            ::unlink(side.c_str());
            fail(errno, "Cannot close " + side);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(side.c_str());
        throw;
    }
    if (::rename(side.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(side.c_str());
        fail(error, "Cannot replace " + path.string());
    }
    // Make the rename itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, "Cannot open " + path.string());
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail(error, "Cannot read " + path.string());
        }
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            fail(EFBIG, "File too large: " + path.string());
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace qvrn
