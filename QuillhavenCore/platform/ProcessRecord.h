#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qvrn {

// A file that lists the child processes of this run that would go on without it (clients
// that follow a stream until they are told to stop), while they run. A run that is killed
// cannot end them; the next run reads what it recorded and ends them. A process is known by
// its pid together with its start time and the boot it started in, so a pid that has been
// reused since is never touched, and neither is a process of another user.
class ProcessRecord {
public:
    struct Entry {
        std::string boot;
        pid_t pid = 0;
        std::uint64_t startTime = 0;  // clock ticks after boot, as the kernel counts them

        bool operator==(const Entry&) const = default;
    };

    // Takes over the file. What it held and still runs as recorded is what the previous run
    // left (leftovers()); it stays listed until endLeftovers() has ended it. A file that
    // cannot be read or written records nothing: following a stream must not fail because
    // its record could not be kept.
    explicit ProcessRecord(std::filesystem::path file);

    const std::vector<Entry>& leftovers() const { return leftovers_; }
    // Ends the leftovers (see end()) and takes them out of the file. May block for `grace`.
    void endLeftovers(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // Safe from any thread.
    void add(pid_t pid);
    void remove(pid_t pid);

    // The process with this pid as it is now, if it runs and is this user's.
    static std::optional<Entry> identify(pid_t pid);

    // Ends each entry that still runs as the process recorded, with every process it
    // started: SIGTERM, then SIGKILL to those still there after `grace`. Returns once they
    // are gone or killed.
    static void end(const std::vector<Entry>& entries,
                    std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    void write();

    std::filesystem::path file_;
    std::vector<Entry> leftovers_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace qvrn
