/*
 * Reads one manifest entry through StrictJson, requiring all four fields, and writes it back under
 * the same keys fromJson reads.
 */
#include "sync/ManifestFile.h"

#include "platform/StrictJson.h"
#include "sync/WireFields.h"

namespace qvrn {

ManifestFile ManifestFile::fromJson(const nlohmann::json& value, std::string record) {
    // `record` only labels the error text; reading stops with JsonDecodeError at the first field
    // that fails.
    const StrictJson reader(value, std::move(record));
    ManifestFile file;
    file.path = reader.required<std::string>("path");
    file.hash = reader.required<std::string>("hash");
    file.size = requiredSize(reader, "size");
    file.modified = reader.required<std::int64_t>("modified");
    return file;
}

nlohmann::json ManifestFile::toJson() const {
    return {{"path", path}, {"hash", hash}, {"size", size}, {"modified", modified}};
}

}  // namespace qvrn
