/*
 * Reads and writes one post type's name, label and item count, all required, and hashes those
 * three fields so the hash agrees with the defaulted equality.
 */
#include "sync/ContentTypeInfo.h"

#include "platform/StrictJson.h"
#include "sync/HashCombine.h"

namespace qvrn {

ContentTypeInfo ContentTypeInfo::fromJson(const nlohmann::json& value, std::string record) {
    const StrictJson reader(value, std::move(record));
    ContentTypeInfo info;
    info.name = reader.required<std::string>("name");
    info.label = reader.required<std::string>("label");
    info.count = reader.required<std::int64_t>("count");
    return info;
}

nlohmann::json ContentTypeInfo::toJson() const { return {{"name", name}, {"label", label}, {"count", count}}; }

}  // namespace qvrn

// Folds name, label and count, in that order, into a zero seed.
std::size_t std::hash<qvrn::ContentTypeInfo>::operator()(const qvrn::ContentTypeInfo& info) const noexcept {
    std::size_t seed = 0;
    qvrn::hashCombine(seed, info.name);
    qvrn::hashCombine(seed, info.label);
    qvrn::hashCombine(seed, info.count);
    return seed;
}
