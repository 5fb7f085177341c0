/*
 * Reads and writes one custom field as a key and a value, both required strings, with record
 * naming the value in decode errors.
 */
#include "sync/ContentMetaEntry.h"

#include "platform/StrictJson.h"

namespace qvrn {

ContentMetaEntry ContentMetaEntry::fromJson(const nlohmann::json& json, std::string record) {
    const StrictJson reader(json, std::move(record));
    return {reader.required<std::string>("key"), reader.required<std::string>("value")};
}

nlohmann::json ContentMetaEntry::toJson() const { return {{"key", key}, {"value", value}}; }

}  // namespace qvrn
