#include "site/SiteStatus.h"

#include <array>

namespace qvrn {

std::string toString(SiteStatus status) {
    switch (status) {
    case SiteStatus::stopped: return "stopped";
    case SiteStatus::starting: return "starting";
    case SiteStatus::running: return "running";
    case SiteStatus::stopping: return "stopping";
    case SiteStatus::error: return "error";
    }
    return "error";
}

std::optional<SiteStatus> siteStatusFromString(std::string_view text) {
    constexpr std::array cases{SiteStatus::stopped, SiteStatus::starting, SiteStatus::running, SiteStatus::stopping,
                               SiteStatus::error};
    for (SiteStatus status : cases) {
        if (toString(status) == text) return status;
    }
    return std::nullopt;
}

}  // namespace qvrn
