/*
 * Works out the user's home folder and the Quillhaven data folder from the environment. It keeps
 * one process-wide Paths value behind a mutex. That value is built lazily on the first current()
 * call unless setCurrent() stored one first.
 */
#include "platform/Paths.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace qvrn {

namespace {

// $HOME counts only when it is an absolute path. Otherwise the password entry of the real user id
// supplies the home folder, and "/" is used when neither gives one.
std::filesystem::path homeFromEnvironment() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when there is no fixed limit, and 16384 bytes is then used as the buffer
    // size.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return "/";
}

std::mutex currentMutex;
std::optional<Paths> currentPaths;

}  // namespace

Paths::Paths(std::filesystem::path home, std::filesystem::path dataFolder)
    : home_(std::move(home)), dataFolder_(std::move(dataFolder)) {}

Paths Paths::fromEnvironment() {
    const std::filesystem::path home = homeFromEnvironment();
    std::filesystem::path dataHome = home / ".local" / "share";
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') dataHome = xdg;
    return Paths(home, dataHome / "Quillhaven");
}

Paths Paths::current() {
    std::lock_guard lock(currentMutex);
    // The lock makes concurrent first callers build the value once, and every caller receives its
    // own copy.
    if (!currentPaths) currentPaths = fromEnvironment();
    return *currentPaths;
}

void Paths::setCurrent(Paths paths) {
    std::lock_guard lock(currentMutex);
    currentPaths = std::move(paths);
}

}  // namespace qvrn
