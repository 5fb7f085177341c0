/*
 * Decodes the plugin's connection-check answer with strict typing and encodes it back, keeping the
 * fields as they arrived. Four strings are required. Every other field, the capabilities object
 * among them, may be missing. A missing one stays nullopt rather than becoming an empty or zero
 * value, so toJson leaves its key out again.
 */
#include "sync/VerifyResponse.h"

#include "platform/StrictJson.h"
#include "sync/WireFields.h"

namespace qvrn {

namespace {

std::optional<std::map<std::string, bool>> readCapabilities(const StrictJson& reader) {
    const nlohmann::json* object = reader.optionalObject("capabilities");
    // An absent capabilities key gives nullopt, which is distinct from an empty object; an empty
    // object gives an empty map.
    if (object == nullptr) {
        return std::nullopt;
    }
    std::map<std::string, bool> capabilities;
    for (const auto& [name, flag] : object->items()) {
        // A single non-boolean flag fails the whole record instead of being dropped.
        if (!flag.is_boolean()) {
            reader.fail("capabilities", "object of booleans");
        }
        capabilities[name] = flag.get<bool>();
    }
    return capabilities;
}

}  // namespace

bool VerifyResponse::supportsArchive() const {
    // Absent capabilities, a missing archive key and an archive flag set to false all answer
    // false.
    if (!capabilities) {
        return false;
    }
    const auto found = capabilities->find("archive");
    return found != capabilities->end() && found->second;
}

VerifyResponse VerifyResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "VerifyResponse");
    VerifyResponse response;
    response.status = reader.required<std::string>("status");
    response.wp_version = reader.required<std::string>("wp_version");
    response.site_url = reader.required<std::string>("site_url");
    response.plugin_version = reader.required<std::string>("plugin_version");
    response.php_version = reader.optional<std::string>("php_version");
    // The plugin's limits are taken as they come: a zero or negative one yields the floors
    // of the batch limits, not a failed connection check.
    response.max_upload = reader.optional<std::int64_t>("max_upload");
    response.capabilities = readCapabilities(reader);
    response.bundle_version = reader.optional<std::int64_t>("bundle_version");
    response.max_batch_bytes = reader.optional<std::int64_t>("max_batch_bytes");
    return response;
}

nlohmann::json VerifyResponse::toJson() const {
    nlohmann::json json{
        {"status", status}, {"wp_version", wp_version}, {"site_url", site_url}, {"plugin_version", plugin_version}};
    if (php_version) json["php_version"] = *php_version;
    if (max_upload) json["max_upload"] = *max_upload;
    // The map of booleans is written back as a JSON object keyed by capability name.
    if (capabilities) json["capabilities"] = *capabilities;
    if (bundle_version) json["bundle_version"] = *bundle_version;
    if (max_batch_bytes) json["max_batch_bytes"] = *max_batch_bytes;
    return json;
}

}  // namespace qvrn
