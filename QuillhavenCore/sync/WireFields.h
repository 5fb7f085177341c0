#pragma once

#include "platform/StrictJson.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// Field readers shared by the plugin's records, on top of the strict JSON rules.

// Sizes, offsets and counts that the plugin reports: integers that must not be negative,
// since the transfer computes buffer lengths and file positions from them.
std::int64_t requiredSize(const StrictJson& reader, std::string_view key);

// A required array whose every element is a string.
std::vector<std::string> requiredStringList(const StrictJson& reader, std::string_view key);

}  // namespace qvrn
