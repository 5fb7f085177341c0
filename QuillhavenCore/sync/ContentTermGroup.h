#pragma once

#include "sync/ContentTerm.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qvrn {

// The terms of one taxonomy attached to a content item.
struct ContentTermGroup {
    std::string taxonomy;
    std::vector<ContentTerm> terms;

    // Throws JsonDecodeError; `record` names the value in the error text.
    static ContentTermGroup fromJson(const nlohmann::json& value, std::string record = "ContentTermGroup");
    nlohmann::json toJson() const;
};

}  // namespace qvrn
