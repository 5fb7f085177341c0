/*
 * Decodes and encodes the plugin's answer to a database upload. Only status is required;
 * rows_affected and backup_id may be missing, and toJson writes them only when they are set.
 */
#include "sync/DatabaseImportResponse.h"

#include "platform/StrictJson.h"

namespace qvrn {

DatabaseImportResponse DatabaseImportResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "DatabaseImportResponse");
    DatabaseImportResponse response;
    response.status = reader.required<std::string>("status");
    response.rows_affected = reader.optional<std::int64_t>("rows_affected");
    response.backup_id = reader.optional<std::string>("backup_id");
    return response;
}

nlohmann::json DatabaseImportResponse::toJson() const {
    nlohmann::json json{{"status", status}};
    if (rows_affected) json["rows_affected"] = *rows_affected;
    if (backup_id) json["backup_id"] = *backup_id;
    return json;
}

}  // namespace qvrn
