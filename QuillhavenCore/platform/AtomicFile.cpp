#include "platform/AtomicFile.h"

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrn {

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string side = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    UniqueFd fd(::mkostemp(side.data(), O_CLOEXEC));
    if (!fd) throwErrno("Cannot create a file in " + folder.string());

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
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwErrno("Cannot open " + path.string());
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = readRetrying(fd.get(), buffer, sizeof buffer);
        if (n < 0) throwErrno("Cannot read " + path.string());
        if (n == 0) return content;
        if (content.size() + static_cast<std::size_t>(n) > maxBytes) throwErrno(EFBIG, "File too large: " + path.string());
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace qvrn
