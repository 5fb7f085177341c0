#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace qvrn {

// One term of a taxonomy attached to a content item.
struct ContentTerm {
    std::string name;
    std::string slug;

    // Throws JsonDecodeError; `record` names the value in the error text.
    static ContentTerm fromJson(const nlohmann::json& value, std::string record = "ContentTerm");
    nlohmann::json toJson() const;
};

}  // namespace qvrn
