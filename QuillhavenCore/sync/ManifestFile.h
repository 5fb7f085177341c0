#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace qvrn {

// One file of a wp-content manifest, remote or local. `hash` is "sha256:" and 64 lower-case
// hex digits, compared as plain text.
struct ManifestFile {
    std::string path;  // relative to wp-content, "/"-separated; unchecked as read
    std::string hash;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // whole seconds since 1970 UTC

    // Throws JsonDecodeError; `record` names the value in the error text.
    static ManifestFile fromJson(const nlohmann::json& value, std::string record = "ManifestFile");
    nlohmann::json toJson() const;
};

}  // namespace qvrn
