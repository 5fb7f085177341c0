#pragma once

#include "sync/ManifestFile.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace qvrn {

// Sizes come from outside: a total ignores negative ones and stops at the largest value
// instead of wrapping around.
inline std::int64_t addSize(std::int64_t total, std::int64_t size) {
    size = std::max<std::int64_t>(size, 0);
    if (total > std::numeric_limits<std::int64_t>::max() - size) return std::numeric_limits<std::int64_t>::max();
    return total + size;
}

inline std::int64_t totalSize(const std::vector<ManifestFile>& files) {
    std::int64_t total = 0;
    for (const auto& file : files) total = addSize(total, file.size);
    return total;
}

}  // namespace qvrn
