#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// The run state of a site as last observed; kept in memory only, never stored.
enum class SiteStatus { stopped, starting, running, stopping, error };

std::string toString(SiteStatus status);
// Exact, case-sensitive match of a raw value ("running"); anything else gives nullopt.
std::optional<SiteStatus> siteStatusFromString(std::string_view text);

}  // namespace qvrn
