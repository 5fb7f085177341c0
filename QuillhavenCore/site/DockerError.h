#pragma once

#include <stdexcept>
#include <string>

namespace qvrn {

// A Docker command that failed, or Docker itself missing. what() is the case's fixed message.
class DockerError : public std::runtime_error {
public:
    enum class Case {
        commandFailed,
        dockerNotInstalled,
        dockerNotRunning,
        composeNotInstalled,
        clientCommandInSQL,
    };

    // `output` is the command's standard error as captured, or a fixed text.
    static DockerError commandFailed(std::string output);
    static DockerError dockerNotInstalled();
    static DockerError dockerNotRunning();
    static DockerError composeNotInstalled();
    // An SQL file that would make the database client run a command of its own; `where`
    // names the line and the command.
    static DockerError clientCommandInSQL(std::string where);

    Case errorCase() const { return case_; }
    // The payload of commandFailed and clientCommandInSQL; empty for the other cases.
    const std::string& output() const { return output_; }

private:
    DockerError(Case errorCase, std::string output);

    Case case_;
    std::string output_;
};

}  // namespace qvrn
