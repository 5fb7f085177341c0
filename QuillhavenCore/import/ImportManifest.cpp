/*
 * Decodes and encodes manifest.json. fromJson reads each key through StrictJson, requiring only
 * site_url, and reads active_plugins separately. There, a list of strings is kept, an object of
 * strings is ordered by its numeric keys, and any other shape is dropped. toJson writes the set
 * fields under names taken from keyNames by CodingKeys, and always writes site_url and
 * active_plugins.
 */
#include "import/ImportManifest.h"

#include "platform/StrictJson.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace qvrn {

namespace {

// The order must match the CodingKeys enumerators, because toString indexes this array by enum
// value; the 14 entries match the 14 enumerators.
constexpr std::array<std::string_view, 14> keyNames = {
    "format_version", "plugin_version", "site_url", "home_url",     "wp_version",     "php_version",  "db_prefix",
    "charset",        "export_date",    "includes", "active_theme", "active_plugins", "package_size", "database_size",
};

// A member key of an object-shaped plugin list, as PHP would have numbered it; anything
// that is not a plain decimal within 64 bits counts as 0.
std::int64_t keyOrder(std::string_view key) {
    // Examples: "+7" gives 7, "-3" gives -3, "07" gives 7, while "1a", "", "-" and a number beyond
    // 64 bits give 0.
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // from_chars takes a minus sign but not a plus sign.
    const std::string_view number = key.front() == '+' ? digits : key;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An out-of-range number reports an error and counts as 0.
    if (error != std::errc() || end != number.data() + number.size()) return 0;
    return value;
}

// Exporters write the active plugins either as a list or as PHP's numbered array turned
// into an object; anything else is treated as absent rather than failing the package.
std::optional<std::vector<std::string>> readActivePlugins(const nlohmann::json& object) {
    const auto it = object.find("active_plugins");
    if (it == object.end()) return std::nullopt;
    const nlohmann::json& value = *it;
    if (value.is_array()) {
        // One non-string element drops the whole list, not just that element.
        if (!std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_string(); })) return std::nullopt;
        return value.get<std::vector<std::string>>();
    }
    if (!value.is_object()) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::string>> members;
    for (const auto& [key, member] : value.items()) {
        // As with a list, one non-string member drops the whole list.
        if (!member.is_string()) return std::nullopt;
        members.emplace_back(keyOrder(key), member.get<std::string>());
    }
    // nlohmann::json iterates object keys as sorted strings, so {"10":"b","2":"a"} comes in as 10
    // then 2; this sort gives a, b. Being stable, it keeps keys of equal order, such as all
    // non-numeric ones at 0, in that string order.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> plugins;
    plugins.reserve(members.size());
    for (auto& member : members) plugins.push_back(std::move(member.second));
    return plugins;
}

}  // namespace

// at throws std::out_of_range for a value outside the enumerators.
std::string_view toString(ImportManifest::CodingKeys key) { return keyNames.at(static_cast<std::size_t>(key)); }

ImportManifest ImportManifest::fromJson(const nlohmann::json& value) {
    StrictJson object(value, "ImportManifest");
    ImportManifest manifest;
    manifest.format_version = object.optional<std::int64_t>("format_version");
    manifest.plugin_version = object.optional<std::string>("plugin_version");
    // The only required key: a missing or non-string site_url fails the whole manifest.
    manifest.site_url = object.required<std::string>("site_url");
    manifest.home_url = object.optional<std::string>("home_url");
    manifest.wp_version = object.optional<std::string>("wp_version");
    manifest.php_version = object.optional<std::string>("php_version");
    manifest.db_prefix = object.optional<std::string>("db_prefix");
    manifest.charset = object.optional<std::string>("charset");
    manifest.export_date = object.optional<std::string>("export_date");
    if (const auto* includes = object.optionalObject("includes")) {
        manifest.includes = ImportIncludes::fromJson(*includes);
    }
    manifest.active_theme = object.optional<std::string>("active_theme");
    manifest.package_size = object.optional<std::int64_t>("package_size");
    manifest.database_size = object.optional<std::int64_t>("database_size");
    // The raw value is passed instead of the StrictJson reader, so a badly shaped plugin list
    // cannot fail decoding.
    manifest.active_plugins = readActivePlugins(value);
    return manifest;
}

ImportManifest ImportManifest::fromJsonText(std::string_view text) {
    return fromJson(parseJson(text, "ImportManifest"));
}

nlohmann::json ImportManifest::toJson() const {
    nlohmann::json object = nlohmann::json::object();
    // Unset optionals write no key at all.
    auto put = [&object](CodingKeys key, const auto& field) {
        if (field) object[std::string(toString(key))] = *field;
    };
    put(CodingKeys::format_version, format_version);
    put(CodingKeys::plugin_version, plugin_version);
    object["site_url"] = site_url;
    put(CodingKeys::home_url, home_url);
    put(CodingKeys::wp_version, wp_version);
    put(CodingKeys::php_version, php_version);
    put(CodingKeys::db_prefix, db_prefix);
    put(CodingKeys::charset, charset);
    put(CodingKeys::export_date, export_date);
    if (includes) object["includes"] = includes->toJson();
    put(CodingKeys::active_theme, active_theme);
    // An absent list is written as [], so decoding this output gives an empty list rather than
    // nullopt.
    object["active_plugins"] = active_plugins.value_or(std::vector<std::string>{});
    put(CodingKeys::package_size, package_size);
    put(CodingKeys::database_size, database_size);
    return object;
}

}  // namespace qvrn
