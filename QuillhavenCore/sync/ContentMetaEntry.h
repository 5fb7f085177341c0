#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace qvrn {

// One custom field of a content item, its value as stored.
struct ContentMetaEntry {
    std::string key;
    std::string value;

    // Throws JsonDecodeError; `record` names the value in the error text.
    static ContentMetaEntry fromJson(const nlohmann::json& json, std::string record = "ContentMetaEntry");
    nlohmann::json toJson() const;
};

}  // namespace qvrn
