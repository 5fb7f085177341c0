#pragma once

#include "sync/ContentTypeInfo.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace qvrn {

// The remote site's post types.
struct ContentTypesResponse {
    std::vector<ContentTypeInfo> types;

    // Throws JsonDecodeError.
    static ContentTypesResponse fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace qvrn
