/*
 * Builds SiteLifecycleError values: each named factory picks a Case and a payload (a path or a
 * site name), and messageFor turns them into the text that what() returns. Only
 * creationUndoIncomplete passes a ready message, made of that text and the caller's reason.
 */
#include "site/SiteLifecycleError.h"

namespace qvrn {
namespace {

// The payload is spliced into the text for the cases that carry one; siteNotFound and
// portsUnavailable ignore it.
std::string messageFor(SiteLifecycleError::Case errorCase, const std::string& payload) {
    switch (errorCase) {
    case SiteLifecycleError::Case::directoryCreationFailed: return "Failed to create site directory: " + payload;
    case SiteLifecycleError::Case::siteAlreadyExists: return "A site named '" + payload + "' already exists.";
    case SiteLifecycleError::Case::siteNotFound: return "Site not found.";
    case SiteLifecycleError::Case::portsUnavailable: return "No available ports. Try stopping some sites.";
    case SiteLifecycleError::Case::fileRemovalFailed: return "Failed to delete site files: " + payload;
    case SiteLifecycleError::Case::creationUndoIncomplete:
        return "The site could not be created and its containers could not be removed; " + payload +
               " is kept with its docker-compose.yml, which holds the passwords of their database.";
    case SiteLifecycleError::Case::notUnfinished:
        return "The folder " + payload + " is no longer marked as an unfinished creation and was left as it is.";
    }
    // Reached only for a Case value outside the listed enumerators.
    return "Site not found.";
}

}  // namespace

// The base class is built first, so the message comes from the payload before the payload is moved
// into the member.
SiteLifecycleError::SiteLifecycleError(Case errorCase, std::string payload)
    : std::runtime_error(messageFor(errorCase, payload)), case_(errorCase), payload_(std::move(payload)) {}

SiteLifecycleError::SiteLifecycleError(Case errorCase, std::string payload, const std::string& message)
    : std::runtime_error(message), case_(errorCase), payload_(std::move(payload)) {}

SiteLifecycleError SiteLifecycleError::directoryCreationFailed(std::string path) {
    return SiteLifecycleError(Case::directoryCreationFailed, std::move(path));
}
SiteLifecycleError SiteLifecycleError::siteAlreadyExists(std::string name) {
    return SiteLifecycleError(Case::siteAlreadyExists, std::move(name));
}
// These two have an empty payload, since their texts name nothing.
SiteLifecycleError SiteLifecycleError::siteNotFound() { return SiteLifecycleError(Case::siteNotFound, {}); }
SiteLifecycleError SiteLifecycleError::portsUnavailable() { return SiteLifecycleError(Case::portsUnavailable, {}); }
SiteLifecycleError SiteLifecycleError::fileRemovalFailed(std::string path) {
    return SiteLifecycleError(Case::fileRemovalFailed, std::move(path));
}
SiteLifecycleError SiteLifecycleError::notUnfinished(std::string path) {
    return SiteLifecycleError(Case::notUnfinished, std::move(path));
}
SiteLifecycleError SiteLifecycleError::creationUndoIncomplete(std::string path, const std::string& reason) {
    // Built in its own statement, before path is moved into the payload; the text then reads "...
    // holds the passwords of their database. Creating it failed: ...".
    std::string message = messageFor(Case::creationUndoIncomplete, path) + " " + reason;
    return SiteLifecycleError(Case::creationUndoIncomplete, std::move(path), message);
}

}  // namespace qvrn
