/*
 * Converts a manifest's includes object to and from JSON. A missing flag stays unset, and toJson
 * writes only the set flags, so absent keys stay absent in a round trip.
 */
#include "import/ImportIncludes.h"

#include "platform/StrictJson.h"

namespace qvrn {

ImportIncludes ImportIncludes::fromJson(const nlohmann::json& value) {
    StrictJson object(value, "ImportIncludes");
    ImportIncludes includes;
    includes.database = object.optional<bool>("database");
    includes.themes = object.optional<bool>("themes");
    includes.plugins = object.optional<bool>("plugins");
    includes.uploads = object.optional<bool>("uploads");
    return includes;
}

nlohmann::json ImportIncludes::toJson() const {
    nlohmann::json object = nlohmann::json::object();
    if (database) object["database"] = *database;
    if (themes) object["themes"] = *themes;
    if (plugins) object["plugins"] = *plugins;
    if (uploads) object["uploads"] = *uploads;
    return object;
}

}  // namespace qvrn
