#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qvrn {

// The plugin's answer to the finalisation of pushed files.
struct FinalizeResponse {
    std::string status;
    std::int64_t verified = 0;
    std::vector<std::string> failed;

    // Throws JsonDecodeError.
    static FinalizeResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
