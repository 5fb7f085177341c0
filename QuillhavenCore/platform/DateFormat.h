#pragma once

#include "platform/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// "2024-05-01T12:30:05Z": ISO 8601 in UTC with whole seconds.
std::string formatIso8601(TimePoint time);

// Reads "2024-05-01T12:30:05Z", with optional fractional seconds and a "Z" or
// "+hh:mm"/"-hh:mm"/"+hhmm" offset. Anything else gives nullopt.
std::optional<TimePoint> parseIso8601(std::string_view text);

// "20240501T123005Z": compact UTC form for backup file names.
std::string formatCompactUtc(TimePoint time);

// "12:30:05" in the local time zone, for log lines.
std::string formatLocalTimeOfDay(TimePoint time);

}  // namespace qvrn
