#pragma once

#include "platform/Process.h"
#include "site/ShellResult.h"
#include "site/ShellStream.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qvrn {

// Starts external programs for the core and hands back what they wrote. It neither builds
// nor quotes command lines and does not judge exit statuses: its callers do. A child that
// cannot be started is an error (ProcessStartError); a non-zero exit is not.
// Safe to use from several threads at once.
class ShellRunner {
public:
    // The user's login shell from the password database, run as a login shell with one
    // command text ("-l", "-c", text).
    ShellRunner();
    // Tests choose the shell and the arguments that go before the command text.
    ShellRunner(std::string shellExecutable, std::vector<std::string> shellArguments);

    static ShellRunner& shared();

    // Runs the executable (an absolute path, no PATH search) with the arguments as given.
    // `environment` is added to ours, replacing variables of the same name. Standard input
    // is /dev/null.
    ShellResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment = {},
                    const std::optional<std::filesystem::path>& workingDirectory = std::nullopt) const;

    // The full form, for callers that feed standard input or send standard output to a file
    // (then `stdout` of the result is empty). A requested `stop` ends the child.
    ShellResult run(const ProcessSpec& spec, std::stop_token stop = {}) const;

    // One command text given to the login shell. Only for locating programs on the user's
    // PATH: nothing from outside may ever be part of `command`.
    ShellResult shell(const std::string& command,
                      const std::optional<std::filesystem::path>& workingDirectory = std::nullopt) const;

    // Starts the child with stdout and stderr merged and returns its output stream at once.
    std::unique_ptr<ShellStream> stream(
        const std::string& executable, const std::vector<std::string>& arguments,
        const std::optional<std::filesystem::path>& workingDirectory = std::nullopt) const;

    const std::string& shellExecutable() const { return shellExecutable_; }

    // Ends every child of this runner (SIGTERM, then SIGKILL) and makes every later one end
    // at once: for application exit, so that no worker outlasts it waiting for a child.
    void shutDown() { shutdown_.request_stop(); }

private:
    std::string shellExecutable_;
    std::vector<std::string> shellArguments_;
    std::stop_source shutdown_;
};

}  // namespace qvrn
