/*
 * Lists every process on the machine by reading /proc: each all-digit entry's stat file gives
 * state, parent, group and session, and its cmdline file gives the arguments. readProcFile and
 * parseStat turn failures into nullopt, so listProcesses skips any process that ended midway.
 */
#include "support/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace qvrn::test {

namespace {

// The whole file, or nothing when the process is gone (the open or any read fails).
std::optional<std::string> readProcFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    ::close(fd);
    // A failed read, such as one on a process that ended meanwhile, discards the text gathered so
    // far.
    if (count < 0) return std::nullopt;
    return text;
}

// "pid (comm) state ppid pgrp session ...": comm may hold spaces and parentheses.
std::optional<ProcessEntry> parseStat(pid_t pid, const std::string& stat) {
    // The last ')' is used because comm may itself hold ')': for "7 (a) b) S 1 7 7" the fields
    // read start at " S 1 7 7".
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    std::istringstream fields(stat.substr(close + 1));
    if (!(fields >> entry.state >> entry.parent >> entry.group >> entry.session)) return std::nullopt;
    return entry;
}

}  // namespace

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return processes;
    while (const dirent* item = ::readdir(proc)) {
        const std::string name = item->d_name;
        // Skips "." and named entries such as "self".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string folder = "/proc/" + name;
        const std::optional<std::string> stat = readProcFile(folder + "/stat");
        if (!stat) continue;
        std::optional<ProcessEntry> entry = parseStat(static_cast<pid_t>(std::stol(name)), *stat);
        if (!entry) continue;
        // A missing cmdline leaves the command line empty; the process is still listed.
        std::string arguments = readProcFile(folder + "/cmdline").value_or("");
        for (char& c : arguments) {
            // Arguments are NUL-terminated, so a listed command line usually ends in a space.
            if (c == '\0') c = ' ';
        }
        entry->commandLine = std::move(arguments);
        processes.push_back(std::move(*entry));
    }
    ::closedir(proc);
    return processes;
}

}  // namespace qvrn::test
