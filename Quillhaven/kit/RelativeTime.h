#pragma once

#include "platform/Clock.h"

#include <QString>

namespace qvrn::RelativeTime {

// The time elapsed from `date` to `now` in words: "just now", "1 minute ago", "3 hours
// ago", "2 days ago", "5 weeks ago", "1 year ago". A date in the future reads "just now".
QString text(TimePoint date, TimePoint now);

}  // namespace qvrn::RelativeTime
