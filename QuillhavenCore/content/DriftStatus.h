#pragma once

#include <string>

namespace qvrn {

// The verdict on one plugin or theme compared between the local and the remote site.
enum class DriftStatus { inSync, modified, localOnly, remoteOnly };

std::string toString(DriftStatus status);  // "inSync", "modified", ...
std::string label(DriftStatus status);  // "In sync", "Modified", "Local only", "Remote only"

}  // namespace qvrn
