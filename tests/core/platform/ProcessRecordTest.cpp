/*
 * Tests ProcessRecord, which keeps a file of client processes, one line per process giving boot,
 * pid and start time. A later run reads that file and ends what a killed run left behind. Client
 * starts a shell that runs a background sleep, giving a recorded process with a child of its own.
 * line builds the record's line format for comparison with the file, and eventually polls a
 * condition every 10 ms until the limit runs out.
 */
#include "platform/ProcessRecord.h"

#include "platform/AtomicFile.h"
#include "platform/Process.h"
#include "support/Patience.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

using namespace qvrn;
using namespace std::chrono_literals;

namespace {

// The condition is tried at least once, and false is returned only after the deadline has passed
// with the condition still failing.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = test::patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A shell that starts a sleep of its own and tells its pid: a client with a process below it.
struct Client {
    std::unique_ptr<ProcessStream> shell = ProcessStream::start({"/bin/sh", {"-c", "sleep 600 & echo $!; wait"}});
    pid_t below = 0;

    Client() {
        std::string said;
        // Reads until the shell's first line, the pid of its background sleep, has fully arrived.
        // If the stream ends first, stol throws on the partial text.
        while (said.find('\n') == std::string::npos) {
            auto chunk = shell->next();
            if (!chunk) break;
            said += *chunk;
        }
        below = static_cast<pid_t>(std::stol(said));
    }
    // The sleep is killed by pid on destruction, so it does not outlive the test.
    ~Client() { ::kill(below, SIGKILL); }
    pid_t pid() const { return shell->pid(); }
};

std::string line(const ProcessRecord::Entry& entry) {
    // Fields are joined by single spaces and the line ends with a newline, matching the record
    // file's lines.
    return entry.boot + ' ' + std::to_string(entry.pid) + ' ' + std::to_string(entry.startTime) + '\n';
}

}  // namespace

TEST(ProcessRecord, TheNextRunEndsWhatAKilledRunRecordedWithWhatItStarted) {
    test::TestFolder folder("record");
    const auto file = folder / "data" / "log-clients";
    Client client;
    {
        ProcessRecord killedRun(file);
        EXPECT_TRUE(killedRun.leftovers().empty());
        // The scope ends without remove, so the entry stays in the file as a killed run would
        // leave it.
        killedRun.add(client.pid());
    }  // never took it out: as if killed

    ProcessRecord nextRun(file);
    ASSERT_EQ(nextRun.leftovers().size(), 1u);
    EXPECT_EQ(nextRun.leftovers().front().pid, client.pid());
    nextRun.endLeftovers();
    EXPECT_TRUE(eventually([&] { return !ProcessRecord::identify(client.pid()); }));
    // endLeftovers must also end the shell's child sleep, not only the recorded pid.
    EXPECT_TRUE(eventually([&] { return !ProcessRecord::identify(client.below); })) << "its own child stayed";
    EXPECT_EQ(readFile(file), "") << "what was ended leaves the record";
}

TEST(ProcessRecord, AProcessThatIsNotTheOneRecordedIsLeftAlone) {
    test::TestFolder folder("record");
    const auto file = folder / "log-clients";
    Client client;
    const auto now = ProcessRecord::identify(client.pid());
    ASSERT_TRUE(now);
    ProcessRecord::Entry reused = *now;
    // A different start time or boot means the pid no longer names the recorded process, so
    // neither entry is a leftover. The garbled, empty and negative-pid lines are skipped.
    ++reused.startTime;  // the pid was given to another process since
    ProcessRecord::Entry otherBoot = *now;
    otherBoot.boot = "00000000-0000-0000-0000-000000000000";
    writeFileAtomically(file, line(reused) + line(otherBoot) + "garbled line\n\n" + "x -4 7\n");

    ProcessRecord nextRun(file);
    EXPECT_TRUE(nextRun.leftovers().empty());
    nextRun.endLeftovers();
    // end gets the two mismatched entries directly with a 50 ms wait; it must check each identity
    // before signalling, so the client keeps running.
    ProcessRecord::end({reused, otherBoot}, 50ms);
    EXPECT_EQ(ProcessRecord::identify(client.pid()), now);
    EXPECT_TRUE(ProcessRecord::identify(client.below));
}

TEST(ProcessRecord, ListsWhatRunsUntilItIsTakenOutAndNeverFailsItsCaller) {
    test::TestFolder folder("record");
    const auto file = folder / "log-clients";
    Client first;
    Client second;
    ProcessRecord record(file);
    record.add(first.pid());
    record.add(second.pid());
    record.remove(first.pid());
    // A pid with no process has no identity, so nothing is written for it.
    record.add(999'999'999);  // no such process: nothing to list
    EXPECT_EQ(readFile(file), line(*ProcessRecord::identify(second.pid())));

    // A record that cannot be kept records nothing, quietly.
    std::filesystem::create_directories(folder / "taken" / "log-clients");
    // This path is a folder, so the record can be neither read nor written. Construction, add and
    // remove must still not throw.
    ProcessRecord unwritable(folder / "taken" / "log-clients");
    EXPECT_TRUE(unwritable.leftovers().empty());
    unwritable.add(first.pid());
    unwritable.remove(first.pid());
}
