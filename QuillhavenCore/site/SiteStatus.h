#pragma once

#include <string>

namespace qvrn {

// The run state of a site as last observed; kept in memory only, never stored.
enum class SiteStatus { stopped, starting, running, stopping, error };

std::string toString(SiteStatus status);

}  // namespace qvrn
