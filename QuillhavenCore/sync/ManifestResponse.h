#pragma once

#include "sync/ManifestFile.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace qvrn {

// The plugin's manifest of one scope.
struct ManifestResponse {
    std::vector<ManifestFile> files;
    std::int64_t total_size = 0;
    std::int64_t count = 0;

    // Throws JsonDecodeError; one bad entry fails the whole manifest.
    static ManifestResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
