#pragma once

#include "import/ImportIncludes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// The `manifest.json` of an export package.
struct ImportManifest {
    enum class CodingKeys {
        format_version,
        plugin_version,
        site_url,
        home_url,
        wp_version,
        php_version,
        db_prefix,
        charset,
        export_date,
        includes,
        active_theme,
        active_plugins,
        package_size,
        database_size,
    };

    std::optional<std::int64_t> format_version;
    std::optional<std::string> plugin_version;
    std::string site_url;
    std::optional<std::string> home_url;
    std::optional<std::string> wp_version;
    std::optional<std::string> php_version;
    std::optional<std::string> db_prefix;
    std::optional<std::string> charset;
    std::optional<std::string> export_date;  // as the exporter wrote it, never parsed
    std::optional<ImportIncludes> includes;
    std::optional<std::string> active_theme;
    std::optional<std::vector<std::string>> active_plugins;
    std::optional<std::int64_t> package_size;
    std::optional<std::int64_t> database_size;

    bool operator==(const ImportManifest&) const = default;

    // `site_url` must be a string; every other key may be absent or null but never of the
    // wrong type, except `active_plugins`, which is dropped when badly shaped. Throws
    // JsonDecodeError.
    static ImportManifest fromJson(const nlohmann::json& value);
    static ImportManifest fromJsonText(std::string_view text);
    nlohmann::json toJson() const;
};

std::string_view toString(ImportManifest::CodingKeys key);

}  // namespace qvrn
