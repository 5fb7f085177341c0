#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace qvrn {

// What a child reads on its standard input.
struct StdinNull {};
struct StdinFile {
    std::filesystem::path path;
    // Read by the child before the file (a secret that must stay out of its arguments);
    // when set, the file goes through a pipe instead of being the child's input itself.
    std::string prefix;
    // When set, what the child reads in place of each piece of the file (and, with `last`,
    // after its end); the file then goes through a pipe too.
    std::function<std::string(std::string_view piece, bool last)> filter;
};
struct StdinBytes {
    std::string bytes;
};
using StdinSource = std::variant<StdinNull, StdinFile, StdinBytes>;

// One child process: an executable by absolute path, never a shell text.
struct ProcessSpec {
    std::string executable;
    std::vector<std::string> arguments;  // after argv[0]
    std::map<std::string, std::string> environment;  // added to (and replacing in) ours
    std::optional<std::filesystem::path> workingDirectory;
    StdinSource input = StdinNull{};
    // When set, standard output goes to this file (created 0600, truncated) instead of memory.
    std::optional<std::filesystem::path> stdoutFile;
    // Standard error kept in memory; the rest is read and dropped. A client that echoes a
    // whole statement into its error text must not make the message as large as the input.
    std::size_t stderrLimit = SIZE_MAX;
};

struct ProcessResult {
    std::string stdoutBytes;
    std::string stderrBytes;
    int exitCode = 0;  // the exit status, or the signal number for a child ended by a signal
};

// The child could not be started (missing executable, missing working folder, unreadable input).
class ProcessStartError : public std::runtime_error {
public:
    ProcessStartError(std::string what, int errorNumber)
        : std::runtime_error(std::move(what)), errorNumber_(errorNumber) {}
    int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

// Runs the child to completion, draining stdout and stderr at the same time.
// A non-zero exit is not an error. When `stop` is requested the child gets SIGTERM
// (SIGKILL two seconds later) and the call returns once it has ended.
ProcessResult runProcess(const ProcessSpec& spec, std::stop_token stop = {});

// A running child whose merged stdout and stderr are read as chunks while it runs.
// Chunks never split a UTF-8 character; the stream ends at end of output.
class ProcessStream {
public:
    // Throws ProcessStartError when the child cannot be started.
    static std::unique_ptr<ProcessStream> start(const ProcessSpec& spec);

    ~ProcessStream();  // ends the child (SIGTERM) if it still runs, and reaps it
    ProcessStream(const ProcessStream&) = delete;
    ProcessStream& operator=(const ProcessStream&) = delete;

    // Blocks until the next chunk; nullopt once the output has ended or after cancel().
    std::optional<std::string> next();
    // Safe from any thread: ends the child with SIGTERM and wakes a blocked next().
    void cancel();
    // The exit code once the child has been reaped (after next() returned nullopt).
    std::optional<int> exitCode() const;
    pid_t pid() const;

    struct State;

private:
    explicit ProcessStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Makes sure descriptors 0-2 are open and SIGPIPE is ignored. Idempotent; called by
// runProcess/ProcessStream too, and by main() of every program.
void prepareProcessEnvironment();

// The user's login shell from the password database ("/bin/sh" when it names none).
std::string userLoginShell();

}  // namespace qvrn
