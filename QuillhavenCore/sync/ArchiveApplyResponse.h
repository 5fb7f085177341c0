#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qvrn {

// The plugin's answer to a bundle upload.
struct ArchiveApplyResponse {
    std::string status;
    std::int64_t applied = 0;
    std::vector<std::string> failed;

    // Throws JsonDecodeError.
    static ArchiveApplyResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
