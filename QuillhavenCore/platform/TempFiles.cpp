#include "platform/TempFiles.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrn {

namespace {

// Owns the folder for the life of the process and removes it at exit.
struct PrivateFolder {
    std::filesystem::path path;

    PrivateFolder() {
        std::string base = "/tmp";
        if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
        std::string pattern = base + "/qvrn-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "Cannot create a temporary folder in " + base);
        }
        path = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void checkName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw std::system_error(EINVAL, std::generic_category(), "Bad temporary file name");
    }
}

// "name.ext", then "name-1.ext", "name-2.ext", ...
std::string candidate(std::string_view name, int attempt) {
    if (attempt == 0) return std::string(name);
    const auto dot = name.find('.', 1);
    const std::string suffix = "-" + std::to_string(attempt);
    if (dot == std::string_view::npos) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

template <class Create>
std::filesystem::path createUnique(std::string_view name, Create create) {
    checkName(name);
    const auto& folder = privateTempFolder();
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::filesystem::path path = folder / candidate(name, attempt);
        if (create(path)) return path;
        if (errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "Cannot create " + path.string());
        }
    }
    throw std::system_error(EEXIST, std::generic_category(), "Cannot create a temporary file");
}

}  // namespace

const std::filesystem::path& privateTempFolder() {
    static PrivateFolder folder;
    return folder.path;
}

std::filesystem::path createTempFile(std::string_view name) {
    return createUnique(name, [](const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    });
}

std::filesystem::path createTempFolder(std::string_view name) {
    return createUnique(name, [](const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0700) == 0; });
}

void removeTemporaryFile(const std::filesystem::path& path) noexcept {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace qvrn
