/*
 * Decodes a whole manifest document at once, entry by entry, and encodes it back under the same
 * three keys.
 */
#include "sync/ManifestResponse.h"

#include "platform/StrictJson.h"
#include "sync/WireFields.h"

namespace qvrn {

ManifestResponse ManifestResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "ManifestResponse");
    ManifestResponse response;
    const auto& files = reader.requiredArray("files");
    response.files.reserve(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        // Each entry's errors name its place, as in "ManifestResponse.files[3]".
        response.files.push_back(
            ManifestFile::fromJson(files[index], "ManifestResponse.files[" + std::to_string(index) + "]"));
    }
    // Neither total is compared with the entries read.
    response.total_size = requiredSize(reader, "total_size");
    response.count = requiredSize(reader, "count");
    return response;
}

nlohmann::json ManifestResponse::toJson() const {
    // Started as an explicit array so that an empty manifest encodes "files" as [] and not null.
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& file : files) {
        entries.push_back(file.toJson());
    }
    return {{"files", std::move(entries)}, {"total_size", total_size}, {"count", count}};
}

}  // namespace qvrn
