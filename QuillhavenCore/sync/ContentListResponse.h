#pragma once

#include "sync/ContentItemSummary.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace qvrn {

// One page of a content listing.
struct ContentListResponse {
    std::vector<ContentItemSummary> items;
    std::int64_t total = 0;

    // Throws JsonDecodeError.
    static ContentListResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
