/*
 * Builds snapshots stamped with the system clock and converts them to and from JSON. The optional
 * hashes are written only when present, and a missing key reads back as absent.
 */
#include "sync/SyncSnapshot.h"

#include "platform/DateFormat.h"
#include "platform/StrictJson.h"

namespace qvrn {

SyncSnapshot SyncSnapshot::make(std::string siteURL, std::optional<std::string> databaseHash,
                                std::optional<std::string> fileManifestHash, std::int64_t fileCount) {
    return SyncSnapshot{std::move(siteURL), std::chrono::system_clock::now(), std::move(databaseHash),
                        std::move(fileManifestHash), fileCount};
}

nlohmann::json SyncSnapshot::toJson() const {
    nlohmann::json json = {{"siteURL", siteURL}, {"timestamp", formatIso8601(timestamp)}, {"fileCount", fileCount}};
    if (databaseHash) json["databaseHash"] = *databaseHash;
    if (fileManifestHash) json["fileManifestHash"] = *fileManifestHash;
    return json;
}

SyncSnapshot SyncSnapshot::fromJson(const nlohmann::json& value) {
    const StrictJson object(value, "SyncSnapshot");
    SyncSnapshot snapshot;
    snapshot.siteURL = object.required<std::string>("siteURL");
    const auto timestamp = parseIso8601(object.required<std::string>("timestamp"));
    // A string that parseIso8601 cannot read is reported against the timestamp key as an ISO 8601
    // date, like any other wrongly typed field.
    if (!timestamp) object.fail("timestamp", "ISO 8601 date");
    snapshot.timestamp = *timestamp;
    snapshot.databaseHash = object.optional<std::string>("databaseHash");
    snapshot.fileManifestHash = object.optional<std::string>("fileManifestHash");
    // fileCount is read as any integer; unlike the plugin's sizes, a negative count is not
    // rejected here.
    snapshot.fileCount = object.required<std::int64_t>("fileCount");
    return snapshot;
}

}  // namespace qvrn
