/*
 * Reads and writes one listing item with all six fields required, and hashes those same six fields
 * so that std::hash agrees with the defaulted equality: items equal field by field always hash
 * alike.
 */
#include "sync/ContentItemSummary.h"

#include "platform/StrictJson.h"
#include "sync/HashCombine.h"

namespace qvrn {

// The list passes names such as "ContentListResponse.items[3]", so a decode error points at the
// bad element.
ContentItemSummary ContentItemSummary::fromJson(const nlohmann::json& value, std::string record) {
    const StrictJson reader(value, std::move(record));
    ContentItemSummary item;
    item.id = reader.required<std::int64_t>("id");
    item.title = reader.required<std::string>("title");
    item.slug = reader.required<std::string>("slug");
    item.status = reader.required<std::string>("status");
    item.type = reader.required<std::string>("type");
    item.modified_gmt = reader.required<std::int64_t>("modified_gmt");
    return item;
}

nlohmann::json ContentItemSummary::toJson() const {
    return {{"id", id},         {"title", title}, {"slug", slug},
            {"status", status}, {"type", type},   {"modified_gmt", modified_gmt}};
}

}  // namespace qvrn

// Folds the fields from a zero seed in declaration order; hashCombine depends on order, so items
// whose title and slug are swapped hash differently.
std::size_t std::hash<qvrn::ContentItemSummary>::operator()(const qvrn::ContentItemSummary& item) const noexcept {
    std::size_t seed = 0;
    qvrn::hashCombine(seed, item.id);
    qvrn::hashCombine(seed, item.title);
    qvrn::hashCombine(seed, item.slug);
    qvrn::hashCombine(seed, item.status);
    qvrn::hashCombine(seed, item.type);
    qvrn::hashCombine(seed, item.modified_gmt);
    return seed;
}
