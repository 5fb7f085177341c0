/*
 * Runs external programs: the list form of run packs its arguments into a ProcessSpec for the full
 * form, which runs the child under runProcess and turns its output bytes into sanitized UTF-8, and
 * shell and stream build on the same pieces. The stop source shutdown_ is shared by every call, so
 * one shutDown reaches running and later children.
 */
#include "site/ShellRunner.h"

#include "platform/Utf8.h"

namespace qvrn {

// With "-l" and "-c" in front, shell("x") runs the login shell as <shell> -l -c x.
ShellRunner::ShellRunner() : ShellRunner(userLoginShell(), {"-l", "-c"}) {}

ShellRunner::ShellRunner(std::string shellExecutable, std::vector<std::string> shellArguments)
    : shellExecutable_(std::move(shellExecutable)), shellArguments_(std::move(shellArguments)) {}

ShellRunner& ShellRunner::shared() {
    // A function-local static, built once on first use even when several threads call at the same
    // time.
    static ShellRunner runner;
    return runner;
}

ShellResult ShellRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment,
                             const std::optional<std::filesystem::path>& workingDirectory) const {
    ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    spec.environment = environment;
    spec.workingDirectory = workingDirectory;
    return run(spec);
}

ShellResult ShellRunner::run(const ProcessSpec& spec, std::stop_token stop) const {
    // either stops when the caller's token or the runner's shutdown does; a stop_callback on an
    // already stopped token runs at once, so after shutDown every new child gets a stopped token
    // from the start.
    std::stop_source either;
    auto requestStop = [&either] { either.request_stop(); };
    std::stop_callback onCallerStop(stop, requestStop);
    std::stop_callback onShutDown(shutdown_.get_token(), requestStop);
    ProcessResult result = runProcess(spec, either.get_token());
    return ShellResult{sanitizeUtf8(result.stdoutBytes), sanitizeUtf8(result.stderrBytes), result.exitCode};
}

ShellResult ShellRunner::shell(const std::string& command,
                               const std::optional<std::filesystem::path>& workingDirectory) const {
    // The command text becomes the last argument.
    std::vector<std::string> arguments = shellArguments_;
    arguments.push_back(command);
    return run(shellExecutable_, arguments, {}, workingDirectory);
}

std::unique_ptr<ShellStream> ShellRunner::stream(const std::string& executable,
                                                 const std::vector<std::string>& arguments,
                                                 const std::optional<std::filesystem::path>& workingDirectory) const {
    ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    spec.workingDirectory = workingDirectory;
    std::unique_ptr<ProcessStream> process;
    try {
        process = ProcessStream::start(spec);
    } catch (const ProcessStartError&) {
        // A log viewer of a program that cannot start simply shows nothing.
    }
    return std::make_unique<ShellStream>(std::move(process), shutdown_.get_token());
}

}  // namespace qvrn
