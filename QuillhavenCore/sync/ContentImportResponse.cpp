/*
 * Decodes and encodes the plugin's answer to one pushed content item. Only status is required;
 * action, id, backup_id and the nested previous object, read by readPrevious, may each be absent.
 * toJson writes a key only when its field is set, leaving the key out rather than writing null.
 */
#include "sync/ContentImportResponse.h"

#include "platform/StrictJson.h"

namespace qvrn {

namespace {

ContentImportResponse::PreviousItem readPrevious(const nlohmann::json& value) {
    const StrictJson reader(value, "ContentImportResponse.previous");
    return {reader.optional<std::string>("title"), reader.optional<std::string>("slug"),
            reader.optional<std::string>("type")};
}

}  // namespace

ContentImportResponse ContentImportResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "ContentImportResponse");
    ContentImportResponse response;
    response.status = reader.required<std::string>("status");
    response.action = reader.optional<std::string>("action");
    response.id = reader.optional<std::int64_t>("id");
    response.backup_id = reader.optional<std::string>("backup_id");
    // The nested object is read only when the key is there, and each of its three fields is
    // optional in turn.
    if (const nlohmann::json* previous = reader.optionalObject("previous")) {
        response.previous = readPrevious(*previous);
    }
    return response;
}

nlohmann::json ContentImportResponse::toJson() const {
    nlohmann::json json{{"status", status}};
    if (action) json["action"] = *action;
    if (id) json["id"] = *id;
    if (backup_id) json["backup_id"] = *backup_id;
    if (previous) {
        // Starting from an empty object keeps "previous" an object even when none of its three
        // fields is set.
        nlohmann::json item = nlohmann::json::object();
        if (previous->title) item["title"] = *previous->title;
        if (previous->slug) item["slug"] = *previous->slug;
        if (previous->type) item["type"] = *previous->type;
        json["previous"] = std::move(item);
    }
    return json;
}

}  // namespace qvrn
