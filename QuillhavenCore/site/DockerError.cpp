/*
 * Builds the Docker exceptions. Each factory passes a case and a payload to the private
 * constructor, which stores both and gives runtime_error the text from messageFor, so what() is
 * fixed at construction. withLine never edits an error; it builds a new one from the stored
 * payload plus the line, which runs messageFor again.
 */
#include "site/DockerError.h"

namespace qvrn {
namespace {

// commandFailed and clientCommandInSQL wrap the payload in their own text, importRefused shows it
// bare, and the three setup cases ignore it.
std::string messageFor(DockerError::Case errorCase, const std::string& output) {
    switch (errorCase) {
    case DockerError::Case::commandFailed: return "Docker command failed: " + output;
    case DockerError::Case::dockerNotInstalled:
        return "Docker is not installed. Please install Docker Desktop from docker.com.";
    case DockerError::Case::dockerNotRunning: return "Docker is not running. Please start Docker Desktop.";
    case DockerError::Case::composeNotInstalled:
        return "Docker Compose is not installed. Please install the Docker Compose plugin.";
    case DockerError::Case::clientCommandInSQL:
        return "Refused to import SQL that holds a command for the database client (" + output +
               "). Nothing was imported.";
    case DockerError::Case::importRefused: return output;
    }
    // Reached only for a value outside the enumerators; it falls back to the commandFailed
    // wording.
    return "Docker command failed: " + output;
}

}  // namespace

DockerError::DockerError(Case errorCase, std::string output)
    : std::runtime_error(messageFor(errorCase, output)), case_(errorCase), output_(std::move(output)) {}

DockerError DockerError::commandFailed(std::string output) {
    return DockerError(Case::commandFailed, std::move(output));
}
DockerError DockerError::dockerNotInstalled() { return DockerError(Case::dockerNotInstalled, {}); }
DockerError DockerError::dockerNotRunning() { return DockerError(Case::dockerNotRunning, {}); }
DockerError DockerError::composeNotInstalled() { return DockerError(Case::composeNotInstalled, {}); }
DockerError DockerError::clientCommandInSQL(std::string where) {
    return DockerError(Case::clientCommandInSQL, std::move(where));
}
DockerError DockerError::importRefused(std::string words) { return DockerError(Case::importRefused, std::move(words)); }

DockerError DockerError::withLine(const std::string& line) const {
    if (case_ != Case::commandFailed && case_ != Case::importRefused) return *this;
    // A newline goes in only when the payload is non-empty and does not already end with one:
    // "exit 1" plus "x" gives "exit 1\nx", while an empty payload gives just "x".
    if (output_.empty() || output_.back() == '\n') return DockerError(case_, output_ + line);
    return DockerError(case_, output_ + "\n" + line);
}

}  // namespace qvrn
