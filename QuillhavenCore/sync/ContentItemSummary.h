#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qvrn {

// One item of a content listing. Its identity is `id`; equality compares every field.
struct ContentItemSummary {
    std::int64_t id = 0;
    std::string title;
    std::string slug;
    std::string status;
    std::string type;
    std::int64_t modified_gmt = 0;  // whole seconds since 1970 UTC

    bool operator==(const ContentItemSummary&) const = default;

    // Throws JsonDecodeError; `record` names the value in the error text.
    static ContentItemSummary fromJson(const nlohmann::json& value, std::string record = "ContentItemSummary");
    nlohmann::json toJson() const;
};

}  // namespace qvrn

template <>
struct std::hash<qvrn::ContentItemSummary> {
    std::size_t operator()(const qvrn::ContentItemSummary& item) const noexcept;
};
