#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qvrn {

// One post type of a site, with the number of its items.
struct ContentTypeInfo {
    std::string name;
    std::string label;
    std::int64_t count = 0;

    bool operator==(const ContentTypeInfo&) const = default;

    // Throws JsonDecodeError; `record` names the value in the error text.
    static ContentTypeInfo fromJson(const nlohmann::json& value, std::string record = "ContentTypeInfo");
    nlohmann::json toJson() const;
};

}  // namespace qvrn

template <>
struct std::hash<qvrn::ContentTypeInfo> {
    std::size_t operator()(const qvrn::ContentTypeInfo& info) const noexcept;
};
