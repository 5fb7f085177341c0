/*
 * Converts the plugin's answer to a bundle upload between JSON and the struct: fromJson requires
 * status, applied and failed, reading the last two through the wire-field helpers, and toJson
 * writes the same three keys back.
 */
#include "sync/ArchiveApplyResponse.h"

#include "platform/StrictJson.h"
#include "sync/WireFields.h"

namespace qvrn {

ArchiveApplyResponse ArchiveApplyResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "ArchiveApplyResponse");
    ArchiveApplyResponse response;
    response.status = reader.required<std::string>("status");
    response.applied = requiredSize(reader, "applied");
    response.failed = requiredStringList(reader, "failed");
    return response;
}

nlohmann::json ArchiveApplyResponse::toJson() const {
    return {{"status", status}, {"applied", applied}, {"failed", failed}};
}

}  // namespace qvrn
