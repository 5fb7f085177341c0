#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace qvrn {

// What the exporting plugin says it put into a package. Informational only: the importer
// goes by the entries the archive actually holds.
struct ImportIncludes {
    std::optional<bool> database;
    std::optional<bool> themes;
    std::optional<bool> plugins;
    std::optional<bool> uploads;

    bool operator==(const ImportIncludes&) const = default;

    // Throws JsonDecodeError.
    static ImportIncludes fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;  // only the flags that have a value
};

}  // namespace qvrn
