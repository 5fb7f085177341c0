/*
 * Maps each drift status to its raw name and its display label through one table.
 */
#include "content/DriftStatus.h"

#include <array>

namespace qvrn {

namespace {

// In the order of the enumeration.
struct StatusText {
    const char* raw;
    const char* label;
};

constexpr std::array<StatusText, 4> kStatuses{{
    {"inSync", "In sync"},
    {"modified", "Modified"},
    {"localOnly", "Local only"},
    {"remoteOnly", "Remote only"},
}};

// Indexes the table by the enumeration's value, so the entries must stay in enum order.
const StatusText& entry(DriftStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

}  // namespace

std::string toString(DriftStatus status) { return entry(status).raw; }

std::string label(DriftStatus status) { return entry(status).label; }

}  // namespace qvrn
