#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qvrn {

// The plugin's answer to the connection check.
struct VerifyResponse {
    std::string status;
    std::string wp_version;
    std::string site_url;
    std::string plugin_version;
    std::optional<std::string> php_version;
    std::optional<std::int64_t> max_upload;
    std::optional<std::map<std::string, bool>> capabilities;
    std::optional<std::int64_t> bundle_version;
    std::optional<std::int64_t> max_batch_bytes;

    // Whether files may travel in bundles: the capability "archive" set to true.
    bool supportsArchive() const;

    // Throws JsonDecodeError.
    static VerifyResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
