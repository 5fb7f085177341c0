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
    };

    // `output` is the command's standard error as captured, or a fixed text.
    static DockerError commandFailed(std::string output);
    static DockerError dockerNotInstalled();
    static DockerError dockerNotRunning();
    static DockerError composeNotInstalled();

    Case errorCase() const { return case_; }
    // The payload of commandFailed; empty for the other cases.
    const std::string& output() const { return output_; }

private:
    DockerError(Case errorCase, std::string output);

    Case case_;
    std::string output_;
};

}  // namespace qvrn
