#include "content/DriftStatus.h"

#include <array>

namespace qvrn {

namespace {

struct StatusText {
    DriftStatus status;
    const char* raw;
    const char* label;
};

constexpr std::array<StatusText, 4> kStatuses{{
    {DriftStatus::inSync, "inSync", "In sync"},
    {DriftStatus::modified, "modified", "Modified"},
    {DriftStatus::localOnly, "localOnly", "Local only"},
    {DriftStatus::remoteOnly, "remoteOnly", "Remote only"},
}};

const StatusText& entry(DriftStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

}  // namespace

std::string toString(DriftStatus status) { return entry(status).raw; }

std::string label(DriftStatus status) { return entry(status).label; }

std::optional<DriftStatus> driftStatusFromString(std::string_view text) {
    for (const auto& candidate : kStatuses) {
        if (text == candidate.raw) return candidate.status;
    }
    return std::nullopt;
}

}  // namespace qvrn
