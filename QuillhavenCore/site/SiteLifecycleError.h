#pragma once

#include <stdexcept>
#include <string>

namespace qvrn {

// A site that cannot be created or whose files cannot be removed. what() is the case's
// fixed message.
class SiteLifecycleError : public std::runtime_error {
public:
    enum class Case {
        directoryCreationFailed,
        siteAlreadyExists,
        siteNotFound,
        portsUnavailable,
        fileRemovalFailed,
        creationUndoIncomplete,
        notUnfinished,
    };

    static SiteLifecycleError directoryCreationFailed(std::string path);
    static SiteLifecycleError siteAlreadyExists(std::string name);
    static SiteLifecycleError siteNotFound();
    static SiteLifecycleError portsUnavailable();
    // The site's folder could not be removed completely (or was not one we may remove).
    static SiteLifecycleError fileRemovalFailed(std::string path);
    // A creation failed and its containers could not be removed. The folder stays: its
    // compose file holds the only record of the passwords of the database volume left
    // behind. `reason` tells why the creation and then the removal failed.
    static SiteLifecycleError creationUndoIncomplete(std::string path, const std::string& reason);
    // A folder to be removed as an unfinished creation no longer holds the creation's
    // marker: it may be the user's now, so it was left as it is.
    static SiteLifecycleError notUnfinished(std::string path);

    Case errorCase() const { return case_; }
    // The path or name of the case; empty for siteNotFound and portsUnavailable.
    const std::string& payload() const { return payload_; }

private:
    SiteLifecycleError(Case errorCase, std::string payload);
    SiteLifecycleError(Case errorCase, std::string payload, const std::string& message);

    Case case_;
    std::string payload_;
};

}  // namespace qvrn
