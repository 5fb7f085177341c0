/*
 * Tests ShellRunner and ShellStream. ShellRunner runs a program, or a command line given as one
 * argument after the runner's shell and its leading arguments, and collects stdout, stderr and an
 * exit code as a ShellResult. ShellStream yields a child's merged output chunk by chunk until end
 * of output. The cases cover argument passing, large output, UTF-8 handling, environment
 * overrides, the working folder, signals, start failures, background writers that keep the pipe
 * open, cancellation, and shutDown ending running and later children. drain and joined collect a
 * stream's chunks for comparison.
 */
#include "site/ShellRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qvrn {
namespace {

const std::string kSh = "/bin/sh";
const std::string kPython = "/usr/bin/python3";

// shell(command) with this runner runs /bin/sh -c command.
ShellRunner posixShellRunner() { return ShellRunner(kSh, {"-c"}); }

std::vector<std::string> drain(ShellStream& stream) {
    std::vector<std::string> chunks;
    // next() returns an empty optional at end of stream, which ends the loop.
    while (auto chunk = stream.next()) {
        chunks.push_back(*chunk);
    }
    return chunks;
}

std::string joined(const std::vector<std::string>& chunks) {
    std::string all;
    for (const auto& chunk : chunks) {
        all += chunk;
    }
    return all;
}

TEST(ShellRunner, ShellCommandThatOnlyExitsGivesItsStatusAndNoOutput) {
    // Nothing is written, so both streams are empty, and the status is passed through; any
    // non-zero status is not success.
    ShellResult result = posixShellRunner().shell("exit 3");
    EXPECT_EQ(result.stdout, "");
    EXPECT_EQ(result.stderr, "");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.succeeded());
}

TEST(ShellRunner, ShellPassesTheCommandAsOneArgumentAfterTheShellArguments) {
    // With python -c as the shell, the script prints the arguments it receives, showing that
    // shell() passes one argument with the quotes and $HOME unexpanded.
    ShellRunner runner(kPython, {"-c", "import sys; print(repr(sys.argv[1:]))"});
    ShellResult result = runner.shell("a 'b' \"c\" $HOME", std::filesystem::path("/"));
    EXPECT_EQ(result.stdout, "['a \\'b\\' \"c\" $HOME']\n");
}

TEST(ShellRunner, ArgumentsReachTheChildUnchanged) {
    ShellResult result =
        posixShellRunner().run(kSh, {"-c", "printf '%s|' \"$@\"", "sh", "it's", "two words", "*", "$PATH", ""});
    EXPECT_EQ(result.stdout, "it's|two words|*|$PATH||");
    EXPECT_TRUE(result.succeeded());
}

TEST(ShellRunner, OneMegabyteOnStandardErrorCompletes) {
    // One megabyte exceeds a typical pipe buffer, so this completes only if stderr is read while
    // the child is still running.
    ShellResult result = posixShellRunner().run(kPython, {"-c", "import sys; sys.stderr.write('e' * 1000000)"});
    EXPECT_EQ(result.stdout, "");
    EXPECT_EQ(result.stderr.size(), 1000000u);
    EXPECT_EQ(result.exitCode, 0);
}

TEST(ShellRunner, InvalidUtf8IsReplacedByReplacementCharacters) {
    // The printf octal escapes emit two bytes between a and b that are not valid UTF-8, and each
    // becomes its own replacement character.
    ShellResult result = posixShellRunner().run(kSh, {"-c", "printf 'a\\377\\376b'"});
    EXPECT_EQ(result.stdout,
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
}

TEST(ShellRunner, EnvironmentEntriesReplaceOursAndKeepTheRest) {
    ASSERT_EQ(setenv("QVRN_SHELL_RUNNER_PROBE", "kept", 1), 0);
    ShellResult result =
        posixShellRunner().run(kSh, {"-c", "echo \"$PATH|$QVRN_SHELL_RUNNER_PROBE\""}, {{"PATH", "/nowhere"}});
    EXPECT_EQ(result.stdout, "/nowhere|kept\n");
}

TEST(ShellRunner, RunsInTheGivenWorkingFolder) {
    ShellResult result = posixShellRunner().run(kSh, {"-c", "pwd"}, {}, std::filesystem::path("/usr/bin"));
    EXPECT_EQ(result.stdout, "/usr/bin\n");
}

TEST(ShellRunner, ChildKilledBySignalReportsTheSignalNumber) {
    // The shell kills itself with SIGTERM, and the result reports signal number 15 as its exit
    // code.
    ShellResult result = posixShellRunner().run(kSh, {"-c", "kill -TERM $$"});
    EXPECT_EQ(result.exitCode, 15);
}

TEST(ShellRunner, FailedStartThrows) {
    ShellRunner runner = posixShellRunner();
    // A missing program, a missing working folder and a missing shell each throw ProcessStartError
    // instead of returning a result.
    EXPECT_THROW(runner.run("/nonexistent/program", {}), ProcessStartError);
    EXPECT_THROW(runner.run(kSh, {"-c", "true"}, {}, std::filesystem::path("/nonexistent/folder")), ProcessStartError);
    EXPECT_THROW(ShellRunner("/nonexistent/shell", {"-c"}).shell("true"), ProcessStartError);
}

TEST(ShellRunner, WaitsForABackgroundProcessThatKeepsTheOutputOpen) {
    // The subshell inherits stdout, so the result is complete only once it writes and closes the
    // pipe, after the shell itself has exited.
    ShellResult result = posixShellRunner().run(kSh, {"-c", "(sleep 0.2; echo late) & echo early"});
    EXPECT_EQ(result.stdout, "early\nlate\n");
}

TEST(ShellRunner, StandardInputCanBeFedFromBytes) {
    ProcessSpec spec;
    spec.executable = kSh;
    spec.arguments = {"-c", "cat"};
    spec.input = StdinBytes{"fed through stdin"};
    EXPECT_EQ(posixShellRunner().run(spec).stdout, "fed through stdin");
}

TEST(ShellStream, DeliversACharacterSplitAcrossWritesWhole) {
    // The child writes the first byte of a two-byte character, pauses, then writes the rest; the
    // stream must hold the lone leading byte until the next read completes it.
    auto stream = posixShellRunner().stream(kPython, {"-c",
                                                      "import sys, time\n"
                                                      "out = sys.stdout.buffer\n"
                                                      "out.write(b'caf\\xc3'); out.flush(); time.sleep(0.1)\n"
                                                      "out.write(b'\\xa9\\n'); out.flush()\n"});
    std::vector<std::string> chunks = drain(*stream);
    EXPECT_EQ(joined(chunks), "caf\xC3\xA9\n");
}

TEST(ShellStream, MergesStandardErrorAndKeepsTheLastLines) {
    auto stream = posixShellRunner().stream(kSh, {"-c", "echo one; echo two >&2; echo three"});
    EXPECT_EQ(joined(drain(*stream)), "one\ntwo\nthree\n");
}

TEST(ShellStream, EndsAtEndOfOutputNotAtExit) {
    // The child exits at once; its background writer still holds the pipe.
    auto stream = posixShellRunner().stream(kSh, {"-c", "(sleep 0.2; echo after-exit) &"});
    EXPECT_EQ(joined(drain(*stream)), "after-exit\n");
}

TEST(ShellStream, SkipsAChunkThatIsNotUtf8) {
    auto stream = posixShellRunner().stream(kSh, {"-c", "printf '\\377\\376'"});
    // Bytes that do not form UTF-8 drop the whole chunk here, whereas run() replaces them.
    EXPECT_TRUE(drain(*stream).empty());
}

TEST(ShellStream, ProgramThatCannotStartGivesAnEmptyStream) {
    auto stream = posixShellRunner().stream("/nonexistent/program", {});
    // A start failure is not thrown by stream(); the stream just ends at once.
    EXPECT_EQ(stream->next(), std::nullopt);
}

TEST(ShellStream, CancelEndsTheChild) {
    auto stream = posixShellRunner().stream(kSh, {"-c", "echo ready; exec sleep 60"});
    ASSERT_EQ(stream->next(), std::optional<std::string>("ready\n"));
    // exec makes sleep the child itself, so cancel ends the process holding the pipe, and the next
    // read reports end of stream.
    stream->cancel();
    EXPECT_EQ(stream->next(), std::nullopt);
}

TEST(ShellRunner, ShutDownEndsRunningAndLaterChildrenAndStreams) {
    ShellRunner runner = posixShellRunner();
    auto stream = runner.stream(kSh, {"-c", "echo ready; exec sleep 60"});
    ASSERT_EQ(stream->next(), std::optional<std::string>("ready\n"));
    // The file name includes the pid so concurrent test processes use different markers.
    const std::filesystem::path marker =
        std::filesystem::temp_directory_path() / ("qvrn-shutdown-" + std::to_string(::getpid()));
    std::optional<ShellResult> running;
    // The marker path reaches the script as $0, so it needs no quoting inside the command text;
    // touching it shows the child has started.
    std::thread worker([&] { running = runner.run(kSh, {"-c", "touch \"$0\"; exec sleep 60", marker.string()}); });
    // shutDown must come after this child exists, or the test would not show a running child being
    // ended.
    while (!std::filesystem::exists(marker)) {
        std::this_thread::yield();
    }
    std::filesystem::remove(marker);
    runner.shutDown();
    worker.join();
    EXPECT_EQ(running->exitCode, 15);
    EXPECT_EQ(stream->next(), std::nullopt);
    // A run started after shutDown is ended too, reporting 15 instead of waiting out the sleep.
    EXPECT_EQ(runner.run(kSh, {"-c", "exec sleep 60"}).exitCode, 15);
}

TEST(ShellRunner, RequestedStopEndsTheChild) {
    std::stop_source stop;
    // The stop is requested before run starts, so the child is ended at once and reports SIGTERM's
    // 15.
    stop.request_stop();
    ProcessSpec spec;
    spec.executable = kSh;
    spec.arguments = {"-c", "exec sleep 60"};
    EXPECT_EQ(posixShellRunner().run(spec, stop.get_token()).exitCode, 15);
}

}  // namespace
}  // namespace qvrn
