/*
 * Tests runProcess, which runs a program to its end and collects stdout, stderr and an exit code.
 * Also tests ProcessStream, which starts a program and hands out its merged output piece by piece.
 * ProcessSpec names the program, arguments, added environment, working folder, stdin source,
 * stdout file and stderr limit. The stdin source is bytes, a file with an optional prefix and
 * filter, or nothing. shell wraps a script in /bin/sh -c.
 */
#include "platform/Process.h"

#include "support/Patience.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <sys/wait.h>

using namespace qvrn;
using namespace std::chrono_literals;

namespace {

ProcessSpec shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

}  // namespace

TEST(Process, CollectsBothStreamsAndExitCode) {
    const auto result = runProcess(shell("printf out; printf err >&2; exit 3"));
    EXPECT_EQ(result.stdoutBytes, "out");
    EXPECT_EQ(result.stderrBytes, "err");
    // On a normal exit, exitCode holds the status the child exited with.
    EXPECT_EQ(result.exitCode, 3);
}

// When a signal ends the child, exitCode holds the signal number itself, so SIGKILL here.
TEST(Process, ChildEndedBySignalReportsTheSignal) { EXPECT_EQ(runProcess(shell("kill -KILL $$")).exitCode, SIGKILL); }

TEST(Process, DrainsAMegabyteOnBothStreamsWithoutDeadlock) {
    // A megabyte on each stream is more than the pipe buffers hold, so both must be read
    // concurrently or the child would block writing to one of them.
    const auto result =
        runProcess(shell("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; "
                         "head -c 1048576 /dev/zero"));
    EXPECT_EQ(result.stdoutBytes.size(), 2u * 1048576);
    EXPECT_EQ(result.stderrBytes.size(), 1048576u);
}

TEST(Process, KeepsStandardErrorUpToItsLimitAndDrainsTheRest) {
    ProcessSpec spec = shell("printf start >&2; head -c 4194304 /dev/zero >&2; printf done");
    // Bytes past the 1000-byte limit are read and dropped, so the child is never blocked and goes
    // on to print done. Only the first 1000 bytes are kept.
    spec.stderrLimit = 1000;
    const auto result = runProcess(spec);
    EXPECT_EQ(result.stdoutBytes, "done");
    EXPECT_EQ(result.stderrBytes.size(), 1000u);
    EXPECT_TRUE(result.stderrBytes.starts_with("start"));
}

TEST(Process, KeepsOutputAsBytes) {
    const auto result = runProcess(shell("printf '\\377\\376\\000x'"));
    // The expected string is built with an explicit length of 4, so the NUL byte counts in the
    // comparison.
    EXPECT_EQ(result.stdoutBytes, std::string("\xFF\xFE\0x", 4));
}

TEST(Process, FeedsStdinFromBytesFileOrNothing) {
    const std::string big(300 * 1024, 'q');  // larger than a pipe buffer
    // The empty braces leave the middle fields at their defaults. 300 KiB of stdin must be written
    // while output is read, or both sides would block.
    EXPECT_EQ(runProcess({"/bin/cat", {}, {}, {}, StdinBytes{big}}).stdoutBytes, big);

    test::TestFolder folder;
    const auto file = folder.write("input.sql", "SELECT 1;\n");
    EXPECT_EQ(runProcess({"/bin/cat", {}, {}, {}, StdinFile{file}}).stdoutBytes, "SELECT 1;\n");

    // With no stdin source, the child reads end of file at once.
    EXPECT_EQ(runProcess({"/bin/cat", {}}).stdoutBytes, "");  // /dev/null, not our terminal
}

// A filter may hold pieces back (to the end, here) and add after the end; the child reads
// what it gives, in order, after the prefix.
TEST(Process, FeedsAFileThroughItsFilter) {
    test::TestFolder folder;
    const std::string big(200 * 1024, 'q');  // several pieces
    const auto file = folder.write("input.sql", big);
    const auto empty = folder.write("empty.sql", "");
    std::string held;
    // The filter gets each piece with last false, then one more call with last true. This one
    // returns nothing until the last call and then everything it held plus "end", so the child
    // reads the prefix, the file, then "end".
    StdinFile holding{file, "secret\n", [&held](std::string_view piece, bool last) {
                          held.append(piece);
                          return last ? held + "end" : std::string();
                      }};
    EXPECT_EQ(runProcess({"/bin/cat", {}, {}, {}, holding}).stdoutBytes, "secret\n" + big + "end");

    StdinFile upper{file, "", [](std::string_view piece, bool last) {
                        // Each piece becomes the same number of 'Q's, and "!" is added at the end.
                        return last ? std::string("!") : std::string(piece.size(), 'Q');
                    }};
    EXPECT_EQ(runProcess({"/bin/cat", {}, {}, {}, upper}).stdoutBytes, std::string(big.size(), 'Q') + "!");

    // An empty file still gets the final call with last true, so its output is "only".
    StdinFile nothing{empty, "", [](std::string_view, bool last) { return last ? "only" : ""; }};
    EXPECT_EQ(runProcess({"/bin/cat", {}, {}, {}, nothing}).stdoutBytes, "only");
}

// The child must never take what it was given for the whole input: a file that cannot be
// read to its end, or a filter that fails on it, ends the child before it reads an end.
TEST(Process, AnInputThatCannotBeFedWholeEndsTheChild) {
    test::TestFolder folder;
    const auto fed = folder / "fed";
    const auto unreadable = folder / "a-folder";
    // Opening a directory succeeds but reading it fails, so the file cannot be fed whole. The
    // child is killed before stdin is closed, so cat never sees an end and touch never runs.
    std::filesystem::create_directory(unreadable);  // opens, but every read fails
    const auto result = runProcess(
        {"/bin/sh", {"-c", "cat >/dev/null; touch '" + fed.string() + "'"}, {}, {}, StdinFile{unreadable, "x\n"}});
    EXPECT_EQ(result.exitCode, SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(fed));

    // The failure leaves runProcess with the child already ended and reaped.
    const auto file = folder.write("input.sql", std::string(200 * 1024, 'q'));
    const auto pidFile = folder / "pid";
    // The filter first waits for the child's pid file, so the child is known to be running, then
    // throws. runProcess must rethrow only after killing and reaping the child.
    StdinFile failing{file, "", [&pidFile](std::string_view, bool) -> std::string {
                          const auto deadline = std::chrono::steady_clock::now() + test::patience;
                          while (std::chrono::steady_clock::now() < deadline) {
                              std::ifstream in(pidFile);
                              std::string line;
                              // getline not hitting end of file means the newline was found, so
                              // the whole pid has been written.
                              if (std::getline(in, line) && !in.eof()) break;  // the whole line is in
                              std::this_thread::sleep_for(5ms);
                          }
                          throw std::runtime_error("the filter failed");
                      }};
    EXPECT_THROW(
        runProcess({"/bin/sh",
                    {"-c", "echo $$ >'" + pidFile.string() + "'; cat >/dev/null; touch '" + fed.string() + "'"},
                    {},
                    {},
                    failing}),
        std::runtime_error);
    std::ifstream in(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    int status = 0;
    // waitpid returns -1 because runProcess has already reaped this child.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "the child is left behind";
    EXPECT_FALSE(std::filesystem::exists(fed));
}

TEST(Process, ChildThatStopsReadingDoesNotBlockTheWriter) {
    const std::string big(4 * 1024 * 1024, 'x');
    // The child reads 10 bytes and exits. Writing the rest of the 4 MiB must end at the closed
    // pipe without blocking or failing the run.
    const auto result = runProcess({"/bin/sh", {"-c", "head -c 10 >/dev/null; echo done"}, {}, {}, StdinBytes{big}});
    EXPECT_EQ(result.stdoutBytes, "done\n");
}

TEST(Process, MissingInputFileFailsToStart) {
    // The stdin file is opened before the child starts, so its absence is reported as a
    // ProcessStartError.
    EXPECT_THROW(runProcess({"/bin/cat", {}, {}, {}, StdinFile{"/nonexistent/dump.sql"}}), ProcessStartError);
}

TEST(Process, WritesStdoutToAFileWhenAsked) {
    test::TestFolder folder;
    ProcessSpec spec = shell("printf dumped; printf warning >&2");
    spec.stdoutFile = folder / "out.sql";
    const auto result = runProcess(spec);
    // With stdoutFile set, stdout goes to the file and stdoutBytes stays empty, while stderr is
    // still collected.
    EXPECT_EQ(result.stdoutBytes, "");
    EXPECT_EQ(result.stderrBytes, "warning");
    std::ifstream in(folder / "out.sql");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dumped");
}

TEST(Process, AddsEnvironmentAndKeepsTheRest) {
    ::setenv("QVRN_INHERITED", "kept", 1);
    ProcessSpec spec = shell("echo \"$PATH|$QVRN_INHERITED|$QVRN_ADDED\"");
    // An entry replaces an inherited variable of the same name or adds a new one; QVRN_INHERITED
    // comes through untouched.
    spec.environment = {{"PATH", "/custom/bin:/bin:/usr/bin"}, {"QVRN_ADDED", "a b"}};
    EXPECT_EQ(runProcess(spec).stdoutBytes, "/custom/bin:/bin:/usr/bin|kept|a b\n");
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
    // No shell is involved, so the quotes, $HOME and * reach printf unexpanded.
    const auto result = runProcess({"/usr/bin/printf", {"%s|", "it's \"quoted\"", "$HOME", "a b", "*"}});
    EXPECT_EQ(result.stdoutBytes, "it's \"quoted\"|$HOME|a b|*|");
}

TEST(Process, RunsInTheWorkingFolder) {
    test::TestFolder folder;
    ProcessSpec spec{"/bin/pwd", {}};
    spec.workingDirectory = folder.path();
    EXPECT_EQ(runProcess(spec).stdoutBytes, folder.path().string() + "\n");
}

TEST(Process, FailuresToStart) {
    EXPECT_THROW(runProcess({"/nonexistent/program", {}}), ProcessStartError);
    // A relative program path is refused as a start error, just like a missing program or a
    // missing working folder.
    EXPECT_THROW(runProcess({"relative/program", {}}), ProcessStartError);
    ProcessSpec spec{"/bin/true", {}};
    spec.workingDirectory = "/nonexistent/folder";
    EXPECT_THROW(runProcess(spec), ProcessStartError);
    EXPECT_THROW(ProcessStream::start({"/nonexistent/program", {}}), ProcessStartError);
}

TEST(Process, ChildInheritsNoOtherDescriptors) {
    // Descriptors 0-2 only: /proc/self/fd of the child lists 0, 1, 2 and the one ls opens itself.
    const auto result = runProcess(shell("ls /proc/$$/fd"));
    // Any descriptor beyond 0 to 2 left open across exec would show up in this listing.
    EXPECT_EQ(result.stdoutBytes, "0\n1\n2\n");
}

TEST(Process, LongStreamDoesNotHoldUpAShortRun) {
    // A leaked write end of the stream's pipe in the short child would keep run() waiting forever.
    auto stream = ProcessStream::start(shell("while :; do echo tick; sleep 0.05; done"));
    // The short run goes on another thread while the stream's child keeps running, and it must
    // finish within test::patience.
    auto quick = std::async(std::launch::async, [] { return runProcess(shell("echo quick")); });
    ASSERT_EQ(quick.wait_for(test::patience), std::future_status::ready);
    EXPECT_EQ(quick.get().stdoutBytes, "quick\n");
    stream->cancel();
}

TEST(Process, WaitsForBackgroundChildrenHoldingThePipe) {
    const auto result = runProcess(shell("(sleep 0.3; echo late) & echo early"));
    // runProcess reads until every holder of the output pipe has closed it, so the background
    // subshell's late line is collected.
    EXPECT_EQ(result.stdoutBytes, "early\nlate\n");
}

TEST(Process, StopTokenEndsTheChild) {
    std::stop_source source;
    auto running =
        std::async(std::launch::async, [&] { return runProcess(shell("exec sleep 30"), source.get_token()); });
    std::this_thread::sleep_for(100ms);
    source.request_stop();
    ASSERT_EQ(running.wait_for(test::patience), std::future_status::ready);
    // A stop request sends SIGTERM. exec makes sleep the child itself, so sleep receives the
    // signal and the exit code reports it.
    EXPECT_EQ(running.get().exitCode, SIGTERM);
}

TEST(ProcessStream, MergesOutputAndEndsAtEndOfOutput) {
    auto stream = ProcessStream::start(shell("echo one; echo two >&2; echo three"));
    std::string all;
    while (auto chunk = stream->next()) all += *chunk;
    EXPECT_EQ(all, "one\ntwo\nthree\n");
}

TEST(ProcessStream, DeliversACharacterSplitAcrossWritesWhole) {
    // "é" is C3 A9; the child writes the second byte only once the first chunk is read.
    test::TestFolder folder;
    const std::string go = (folder / "go").string();
    auto stream = ProcessStream::start(
        shell("printf 'caf\\303'; while [ ! -e '" + go + "' ]; do sleep 0.01; done; printf '\\251!'"));
    std::vector<std::string> chunks;
    if (auto first = stream->next()) chunks.push_back(*first);
    std::ofstream{go};
    while (auto chunk = stream->next()) chunks.push_back(*chunk);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], "caf");
    // The lone C3 byte is held back from the first piece and delivered together with its second
    // byte.
    EXPECT_EQ(chunks[1], "\xC3\xA9!");
}

TEST(ProcessStream, CancelEndsTheChildAndTheStream) {
    auto stream = ProcessStream::start(shell("while :; do echo tick; sleep 0.05; done"));
    // The first piece shows the child has started before the reader thread begins.
    ASSERT_TRUE(stream->next().has_value());
    auto reader = std::async(std::launch::async, [&] {
        while (stream->next()) {
        }
    });
    std::this_thread::sleep_for(100ms);
    stream->cancel();
    ASSERT_EQ(reader.wait_for(test::patience), std::future_status::ready);
    // Once cancelled, the stream stays ended.
    EXPECT_FALSE(stream->next().has_value());
}

TEST(ProcessStream, DestroyingARunningStreamEndsTheChild) {
    test::TestFolder folder;
    const auto pidFile = folder / "pid";
    {
        auto stream = ProcessStream::start(shell("echo $$ > '" + pidFile.string() + "'; echo go; exec sleep 30"));
        ASSERT_TRUE(stream->next().has_value());
    }
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // kill with signal 0 still succeeds on an unreaped zombie, so failure shows the child is gone
    // and reaped.
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}
