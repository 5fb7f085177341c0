#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvrn {

// The plugin's answer to the push of one content item.
struct ContentImportResponse {
    // The remote item that the push replaced.
    struct PreviousItem {
        std::optional<std::string> title;
        std::optional<std::string> slug;
        std::optional<std::string> type;
    };

    std::string status;
    std::optional<std::string> action;
    std::optional<std::int64_t> id;
    std::optional<std::string> backup_id;
    std::optional<PreviousItem> previous;

    // Throws JsonDecodeError.
    static ContentImportResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
