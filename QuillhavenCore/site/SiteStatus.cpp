/*
 * Gives each run state its lowercase name; a value outside the enum is named "error".
 */
#include "site/SiteStatus.h"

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

}  // namespace qvrn
