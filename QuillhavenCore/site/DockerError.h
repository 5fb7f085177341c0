#pragma once

#include <stdexcept>
#include <string>

namespace qvrn {

// A Docker command that failed, Docker itself missing, or what an import was given refused
// before or after the database client ran it. what() is the case's fixed message.
class DockerError : public std::runtime_error {
public:
    enum class Case {
        commandFailed,
        dockerNotInstalled,
        dockerNotRunning,
        composeNotInstalled,
        clientCommandInSQL,
        importRefused,
    };

    // `output` is the command's standard error as captured, or a fixed text.
    static DockerError commandFailed(std::string output);
    static DockerError dockerNotInstalled();
    static DockerError dockerNotRunning();
    static DockerError composeNotInstalled();
    // An SQL file that would make the database client run a command of its own; `where`
    // names the line and the command.
    static DockerError clientCommandInSQL(std::string where);
    // Our own refusal of a dump, or of what the server made of it (a local file it asks the
    // client to read, a table made over an existing one, an object the server would not
    // create): Docker did not fail, and `words` say what did, as they stand.
    static DockerError importRefused(std::string words);

    // The same failure with `line` below its output, for the cases whose message ends with
    // it (commandFailed, importRefused); any other as it is.
    DockerError withLine(const std::string& line) const;

    Case errorCase() const { return case_; }
    // The payload of commandFailed, clientCommandInSQL and importRefused; empty for the other
    // cases.
    const std::string& output() const { return output_; }

private:
    DockerError(Case errorCase, std::string output);

    Case case_;
    std::string output_;
};

}  // namespace qvrn
