#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace qvrn {

// One chunk of a remote file, its bytes in standard Base64.
struct FileChunkResponse {
    std::string data;
    std::string path;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t total_size = 0;

    // Throws JsonDecodeError.
    static FileChunkResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
