/*
 * Decodes and encodes one page of a content listing. The items array and total are both required,
 * and each element goes through ContentItemSummary.
 */
#include "sync/ContentListResponse.h"

#include "platform/StrictJson.h"

namespace qvrn {

ContentListResponse ContentListResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "ContentListResponse");
    ContentListResponse response;
    const auto& items = reader.requiredArray("items");
    // Each element is decoded under its own name, such as "ContentListResponse.items[2]"; the
    // first bad element throws and stops the whole decode.
    for (std::size_t index = 0; index < items.size(); ++index) {
        response.items.push_back(
            ContentItemSummary::fromJson(items[index], "ContentListResponse.items[" + std::to_string(index) + "]"));
    }
    response.total = reader.required<std::int64_t>("total");
    return response;
}

nlohmann::json ContentListResponse::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
        list.push_back(item.toJson());
    }
    return {{"items", std::move(list)}, {"total", total}};
}

}  // namespace qvrn
