#include "support/KilledChild.h"

#include "platform/TempFiles.h"
#include "support/ProcessTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qvrn::test {

namespace {

// True while a process of the group runs; zombies whose parent is gone do not count.
bool groupRuns(pid_t group) {
    const std::vector<ProcessEntry> processes = listProcesses();
    return std::any_of(processes.begin(), processes.end(),
                       [group](const ProcessEntry& process) { return process.group == group && !process.isZombie(); });
}

void awaitGroupEnd(pid_t group) {
    while (groupRuns(group)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::set<std::filesystem::path> tempEntries() {
    std::set<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(privateTempFolder())) entries.insert(entry.path());
    return entries;
}

}  // namespace

bool runUntilKilled(const std::function<void()>& work, const std::function<bool()>& killWhen) {
    const std::set<std::filesystem::path> tempBefore = tempEntries();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::setpgid(0, 0);
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::setpgid(child, child);  // whichever of the two runs first
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (killWhen()) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child that killed itself at a checkpoint took its group with it; the programs
    // of a child that finished have ended too.
    ::kill(-child, SIGKILL);
    awaitGroupEnd(child);
    for (const auto& entry : tempEntries()) {
        if (!tempBefore.contains(entry)) std::filesystem::remove_all(entry);
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::function<void(std::string_view)> killGroupAt(std::string_view point) {
    return [wanted = std::string(point)](std::string_view reached) {
        if (reached == wanted) ::kill(0, SIGKILL);
    };
}

}  // namespace qvrn::test
