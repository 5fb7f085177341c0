#include "site/SiteLifecycleError.h"

namespace qvrn {
namespace {

std::string messageFor(SiteLifecycleError::Case errorCase, const std::string& payload) {
    switch (errorCase) {
    case SiteLifecycleError::Case::directoryCreationFailed:
        return "Failed to create site directory: " + payload;
    case SiteLifecycleError::Case::siteAlreadyExists:
        return "A site named '" + payload + "' already exists.";
    case SiteLifecycleError::Case::siteNotFound:
        return "Site not found.";
    case SiteLifecycleError::Case::portsUnavailable:
        return "No available ports. Try stopping some sites.";
    case SiteLifecycleError::Case::fileRemovalFailed:
        return "Failed to delete site files: " + payload;
    }
    return "Site not found.";
}

}  // namespace

SiteLifecycleError::SiteLifecycleError(Case errorCase, std::string payload)
    : std::runtime_error(messageFor(errorCase, payload)), case_(errorCase), payload_(std::move(payload)) {}

SiteLifecycleError SiteLifecycleError::directoryCreationFailed(std::string path) {
    return SiteLifecycleError(Case::directoryCreationFailed, std::move(path));
}
SiteLifecycleError SiteLifecycleError::siteAlreadyExists(std::string name) {
    return SiteLifecycleError(Case::siteAlreadyExists, std::move(name));
}
SiteLifecycleError SiteLifecycleError::siteNotFound() { return SiteLifecycleError(Case::siteNotFound, {}); }
SiteLifecycleError SiteLifecycleError::portsUnavailable() { return SiteLifecycleError(Case::portsUnavailable, {}); }
SiteLifecycleError SiteLifecycleError::fileRemovalFailed(std::string path) {
    return SiteLifecycleError(Case::fileRemovalFailed, std::move(path));
}

}  // namespace qvrn
