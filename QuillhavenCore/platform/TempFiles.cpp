/*
 * Gives each process one private temporary folder named qvrn-XXXXXX, under an absolute $TMPDIR or
 * under /tmp. A function-local static makes the folder on first use, and a flock held on its
 * .owner marker shows that the owner still runs. Before making its own folder, a process removes
 * this user's folders whose marker is unlocked, or which have no marker and are older than an
 * hour. createTempFile and createTempFolder pick a free name inside the folder by adding a
 * counter. The folder is removed with its static or by removePrivateTempFolder.
 */
#include "platform/TempFiles.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrn {

namespace {

constexpr std::string_view kFolderPrefix = "qvrn-";
// Swept names must be exactly 5 + 6 = 11 characters long.
constexpr std::size_t kFolderRandomChars = 6;  // mkdtemp's XXXXXX
constexpr const char* kOwnerMarker = ".owner";
// A folder without a marker may be one whose process is between making it and locking
// the marker; one this old is not.
constexpr auto kUnmarkedGrace = std::chrono::hours(1);

std::string tempBase() {
    // An empty or relative TMPDIR falls back to /tmp.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') return tmp;
    return "/tmp";
}

// Owns the folder for the life of the process and removes it at exit.
struct PrivateFolder {
    std::filesystem::path path;
    int ownerLock = -1;

    PrivateFolder() {
        const std::string base = tempBase();
        // The sweep runs before mkdtemp, so this process's new folder is never checked.
        removeAbandonedTempFolders(base);
        std::string pattern = base + "/" + std::string(kFolderPrefix) + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "Cannot create a temporary folder in " + base);
        }
        path = pattern;
        // Held until the process ends; the kernel lets go of it however the process ends.
        // The marker is locked under a side name and renamed into place, so another process
        // cleaning up never finds it unlocked; until then the folder is young and unmarked,
        // which the cleaning also leaves alone.
        const std::filesystem::path side = path / ".owner-new";
        // If the open or the lock fails, nothing is renamed and the folder stays unmarked.
        ownerLock = ::open(side.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (ownerLock >= 0 && ::flock(ownerLock, LOCK_EX | LOCK_NB) == 0) {
            ::rename(side.c_str(), (path / kOwnerMarker).c_str());
        }
    }
    ~PrivateFolder() {
        std::error_code ignored;
        // The folder is removed before the descriptor is closed, so the lock holds until the
        // folder is gone.
        std::filesystem::remove_all(path, ignored);
        if (ownerLock >= 0) ::close(ownerLock);
    }
};

// Lets removePrivateTempFolder skip making a folder only to remove it.
std::atomic<bool> privateFolderMade{false};

bool isAbandoned(const std::filesystem::path& folder, const struct stat& info) {
    // O_NOFOLLOW refuses a marker that is a symlink. An open failure other than ENOENT leaves the
    // folder alone.
    const int marker = ::open((folder / kOwnerMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (marker < 0) {
        const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        return errno == ENOENT && std::chrono::system_clock::now() - modified > kUnmarkedGrace;
    }
    // Taking the lock shows no process holds it. Closing the descriptor releases the lock again.
    const bool unlocked = ::flock(marker, LOCK_EX | LOCK_NB) == 0;
    ::close(marker);
    return unlocked;
}

void checkName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw std::system_error(EINVAL, std::generic_category(), "Bad temporary file name");
    }
}

// "name.ext", then "name-1.ext", "name-2.ext", ...
std::string candidate(std::string_view name, int attempt) {
    if (attempt == 0) return std::string(name);
    // The search starts at index 1, so a leading dot is not taken as an extension. Attempt 2 on
    // ".cfg" gives ".cfg-2", and attempt 1 on "a.tar.gz" gives "a-1.tar.gz".
    const auto dot = name.find('.', 1);
    const std::string suffix = "-" + std::to_string(attempt);
    if (dot == std::string_view::npos) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

template <class Create>
std::filesystem::path createUnique(std::string_view name, Create create) {
    checkName(name);
    const auto& folder = privateTempFolder();
    // Only EEXIST moves on to the next name. Any other errno left by `create` throws at once.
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

void removeAbandonedTempFolders(const std::filesystem::path& base) {
    std::error_code error;
    // An error while listing stops the sweep quietly.
    for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != kFolderPrefix.size() + kFolderRandomChars || !name.starts_with(kFolderPrefix)) continue;
        struct stat info {};
        // lstat keeps a symlink from counting as a folder. Folders of other users are skipped.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (!isAbandoned(it->path(), info)) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

void removeAbandonedTempFolders() { removeAbandonedTempFolders(tempBase()); }

const std::filesystem::path& privateTempFolder() {
    static PrivateFolder folder;
    // The flag is set only once the static is built. If the constructor throws, it runs again on
    // the next call and the flag stays false.
    privateFolderMade.store(true);
    return folder.path;
}

void removePrivateTempFolder() noexcept {
    // The static's destructor later calls remove_all on the missing path, and that error is
    // ignored.
    if (privateFolderMade.load()) removeTemporaryFile(privateTempFolder());
}

std::filesystem::path createTempFile(std::string_view name) {
    return createUnique(name, [](const std::filesystem::path& path) {
        // The descriptor is closed at once and only the path is returned.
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
