#include "transfer/SiteDatabaseLock.h"

#include "platform/FdIo.h"
#include "site/Site.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qvrn {

namespace {

constexpr std::array<std::pair<SiteDatabaseLock::Work, std::string_view>, 3> kWorkWords = {{
    {SiteDatabaseLock::Work::pull, "pull"},
    {SiteDatabaseLock::Work::push, "push"},
    {SiteDatabaseLock::Work::packageImport, "package-import"},
}};

std::string_view wordOf(SiteDatabaseLock::Work work) {
    for (const auto& [candidate, word] : kWorkWords) {
        if (candidate == work) return word;
    }
    return {};
}

// What the holder wrote; nothing while it has yet to write it, or when the file holds
// something else.
std::optional<SiteDatabaseLock::Work> workIn(int fd) {
    std::array<char, 32> buffer{};
    const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), 0);
    if (count <= 0) return std::nullopt;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(count));
    for (const auto& [work, word] : kWorkWords) {
        if (text == std::string(word) + "\n") return work;
    }
    return std::nullopt;
}

// The gate: the file's first byte, held (a lock of its own kind, apart from the run's) for
// the few instructions in which a run takes the lock and writes its work, or finds it taken
// and reads the holder's. So what the holder writes is there before a run it refuses reads
// it. Let go with the descriptor, also by a run that dies holding it.
void holdGate(int fd, const std::string& path) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLKW, &range) != 0) {
        if (errno != EINTR) throwErrno(path);
    }
}

void releaseGate(int fd) {
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    ::fcntl(fd, F_OFD_SETLK, &range);
}

std::string busyWords(const std::optional<SiteDatabaseLock::Work>& running) {
    std::string what = "Another database pull, push or package import of this site is running";
    if (running == SiteDatabaseLock::Work::pull) what = "A database pull of this site is running";
    if (running == SiteDatabaseLock::Work::push) what = "A database push of this site is running";
    if (running == SiteDatabaseLock::Work::packageImport) what = "A package import into this site is running";
    return what + ": wait until it has ended, then start this one again.";
}

}  // namespace

SiteDatabaseLock::SiteDatabaseLock(const Site& site, Work work)
    : fd_(openNoFollow(site.path() / fileName, O_RDWR | O_CREAT)) {
    const std::string path = (site.path() / fileName).string();
    holdGate(fd_.get(), path);
    int result = 0;
    while ((result = ::flock(fd_.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        if (errno == EWOULDBLOCK) throw SiteDatabaseBusy(workIn(fd_.get()));
        throwErrno(path);
    }
    // Only words for the refusal: the lock holds whether or not they are written.
    const std::string text = std::string(wordOf(work)) + "\n";
    if (::ftruncate(fd_.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd_.get(), text.data(), text.size(), 0);
    }
    releaseGate(fd_.get());
}

// Emptied under the gate, and let go with the descriptor: a run refused as this one lets
// go never names it.
SiteDatabaseLock::~SiteDatabaseLock() {
    try {
        holdGate(fd_.get(), std::string(fileName));
    } catch (const std::system_error&) {
        // The lock goes all the same; only the words may be late.
    }
    [[maybe_unused]] const int result = ::ftruncate(fd_.get(), 0);
}

SiteDatabaseBusy::SiteDatabaseBusy(std::optional<SiteDatabaseLock::Work> running)
    : std::runtime_error(busyWords(running)), running_(running) {}

}  // namespace qvrn
