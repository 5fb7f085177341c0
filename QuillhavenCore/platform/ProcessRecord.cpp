/*
 * Keeps a file listing this user's processes, each identified by its boot id, pid and kernel start
 * time, so that a later run can find and end them. The constructor reads the file and keeps only
 * the entries that still match a live process; these become the leftovers. `add` and `remove`
 * change the in-memory list under `mutex_` and rewrite the whole file each time. `end` takes one
 * snapshot of every process's parent from /proc to find each root's descendants. It then sends
 * SIGTERM, polls until the grace period runs out, and sends SIGKILL, checking each process's
 * identity again before every signal.
 */
#include "platform/ProcessRecord.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace qvrn {

namespace fs = std::filesystem;

namespace {

// Start times count from boot, so the boot id keeps a pid and start time recorded before a reboot
// from matching a process of the new boot.
std::string currentBoot() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(file, boot);
    return boot;
}

struct Stat {
    char state = 0;
    pid_t parent = 0;
    std::uint64_t startTime = 0;
};

// The fields of /proc/<pid>/stat that matter here. The command name in parentheses may hold
// spaces and parentheses itself, so the fields are counted from its last closing one.
std::optional<Stat> readStat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    Stat stat;
    std::string skipped;
    // The state and the parent pid (fields 3 and 4) follow the closing parenthesis. For "12 (a) b)
    // S 1 …", rfind stops at the second ')' and the state read is 'S'.
    fields >> stat.state >> stat.parent;
    // Fields 5 to 21 come before the start time, field 22.
    for (int field = 5; field <= 21; ++field) fields >> skipped;
    fields >> stat.startTime;
    // A line cut short or holding a non-number in any field read fails the whole read, so a start
    // time of 0 is never reported.
    if (!fields) return std::nullopt;
    return stat;
}

bool isOurs(pid_t pid) {
    struct stat info {};
    // The owner of /proc/<pid> is the process's user. A pid that has ended fails stat and counts
    // as not ours.
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::map<pid_t, pid_t> parentsOfAll() {
    std::map<pid_t, pid_t> parents;
    std::error_code error;
    // If /proc cannot be listed, the map is empty. A process that ends between the listing and the
    // read of its stat is left out.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (const auto stat = readStat(pid)) parents[pid] = stat->parent;
    }
    return parents;
}

// All three fields must match, so a reused pid, a process from another boot, a zombie or another
// user's process all count as not running.
bool stillRuns(const ProcessRecord::Entry& entry) { return ProcessRecord::identify(entry.pid) == entry; }

void signalIfStillRuns(const ProcessRecord::Entry& entry, int number) {
    if (stillRuns(entry)) ::kill(entry.pid, number);
}

std::vector<ProcessRecord::Entry> parse(const std::string& text) {
    std::vector<ProcessRecord::Entry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ProcessRecord::Entry entry;
        // Lines without three readable fields, or with a pid of 0 or less, are dropped. Text after
        // the third field is ignored.
        if (fields >> entry.boot >> entry.pid >> entry.startTime && entry.pid > 0) entries.push_back(entry);
    }
    return entries;
}

}  // namespace

std::optional<ProcessRecord::Entry> ProcessRecord::identify(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readStat(pid);
    // A zombie has ended already; its parent reaps it.
    if (!stat || stat->state == 'Z' || stat->state == 'X' || !isOurs(pid)) return std::nullopt;
    // The boot id is read again on each call.
    return Entry{currentBoot(), pid, stat->startTime};
}

ProcessRecord::ProcessRecord(fs::path file) : file_(std::move(file)) {
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    std::vector<Entry> recorded;
    try {
        // An exists() check that errors returns false, and a read that throws leaves `recorded`
        // empty. Either way an unreadable file acts like an empty one.
        if (fs::exists(file_, error)) recorded = parse(readFile(file_, 1 << 20));
    } catch (const std::system_error&) {
    }
    for (const Entry& entry : recorded) {
        // Entries that are duplicated or that no longer match a live process are dropped. For a
        // file of three lines where two still run, leftovers_ holds those two and the file is
        // rewritten.
        if (stillRuns(entry) && std::find(leftovers_.begin(), leftovers_.end(), entry) == leftovers_.end())
            leftovers_.push_back(entry);
    }
    std::lock_guard lock(mutex_);
    entries_ = leftovers_;
    // Most starts find nothing to change: the file is rewritten only when a run it names has ended.
    if (recorded != leftovers_) write();
}

void ProcessRecord::endLeftovers(std::chrono::milliseconds grace) {
    // This runs without the lock because it may block for `grace`. Entries added meanwhile are not
    // leftovers and survive the filter below. leftovers_ itself keeps its contents.
    end(leftovers_, grace);
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [this](const Entry& entry) {
        return std::find(leftovers_.begin(), leftovers_.end(), entry) != leftovers_.end();
    });
    write();
}

void ProcessRecord::add(pid_t pid) {
    const auto entry = identify(pid);
    // A pid that identify refuses (ended, a zombie, another user's, or 0 or less) records nothing.
    if (!entry) return;
    std::lock_guard lock(mutex_);
    entries_.push_back(*entry);
    write();
}

void ProcessRecord::remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    // Matching is by pid alone. The file is rewritten only when something was removed.
    if (std::erase_if(entries_, [pid](const Entry& entry) { return entry.pid == pid; }) > 0) write();
}

// Callers hold mutex_. Each line is "boot pid startTime", the format parse reads back. A failed
// write is dropped, and the list in memory stays as it is.
void ProcessRecord::write() {
    std::string text;
    for (const Entry& entry : entries_) {
        text += entry.boot + ' ' + std::to_string(entry.pid) + ' ' + std::to_string(entry.startTime) + '\n';
    }
    try {
        writeFileAtomically(file_, text, 0600);
    } catch (const std::system_error&) {
    }
}

void ProcessRecord::end(const std::vector<Entry>& entries, std::chrono::milliseconds grace) {
    // The processes each one started, found before any of them ends: once a parent is gone
    // its children belong to another.
    std::vector<Entry> targets;
    // The snapshot is taken once, before any signal, so children whose parent ends are still
    // found.
    const std::map<pid_t, pid_t> parents = parentsOfAll();
    for (const Entry& root : entries) {
        if (!stillRuns(root)) continue;
        std::vector<pid_t> tree{root.pid};
        // The tree grows while it is walked, so grandchildren are found too. For root 100 with
        // children 101 and 102, and 103 under 101, the tree is [100, 101, 102, 103].
        for (std::size_t i = 0; i < tree.size(); ++i) {
            for (const auto& [pid, parent] : parents) {
                if (parent == tree[i]) tree.push_back(pid);
            }
        }
        targets.push_back(root);
        for (std::size_t i = 1; i < tree.size(); ++i) {
            // Descendants are identified now, so those of other users and zombies are skipped.
            if (const auto child = identify(tree[i])) targets.push_back(*child);
        }
    }
    for (const Entry& target : targets) signalIfStillRuns(target, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // The check polls every 20 ms. A grace of zero goes straight to SIGKILL.
    while (std::any_of(targets.begin(), targets.end(), stillRuns) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const Entry& target : targets) signalIfStillRuns(target, SIGKILL);
}

}  // namespace qvrn
