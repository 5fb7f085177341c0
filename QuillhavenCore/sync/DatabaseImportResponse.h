#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvrn {

// The plugin's answer to a database upload.
struct DatabaseImportResponse {
    std::string status;
    std::optional<std::int64_t> rows_affected;
    std::optional<std::string> backup_id;

    // Throws JsonDecodeError.
    static DatabaseImportResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
