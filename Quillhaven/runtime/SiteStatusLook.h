#pragma once

#include "kit/StatusBadge.h"
#include "site/SiteStatus.h"

namespace qvrn {

// How a site's status shows wherever it is drawn (the badge, the header's capsule, the tray
// menu): gray when stopped, orange with a pulsing ring while it starts or stops, green while it
// runs, red on error; the word is the status with its first letter capitalised.
StatusBadge::Look siteStatusLook(SiteStatus status);

}  // namespace qvrn
