#pragma once

#include "sync/ContentItemSummary.h"
#include "sync/ContentTypeInfo.h"
#include "sync/PostPayload.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// Reads what the MySQL client printed for the local content store's statements: one
// JSON_OBJECT per line for the listings and the export, bare numbers and names otherwise.
// Malformed rows are skipped, never an error.
class ContentRows {
public:
    ContentRows() = delete;

    // Every line that, trimmed of spaces and tabs, starts with "{" and parses as a JSON object.
    static std::vector<nlohmann::json> parse(std::string_view output);

    static std::vector<ContentTypeInfo> types(const std::vector<nlohmann::json>& rows);
    // `requestedType` stands in for a row without a type.
    static std::vector<ContentItemSummary> items(const std::vector<nlohmann::json>& rows,
                                                 const std::string& requestedType);
    // The tagged rows of one export; nullopt when there was no "post" row.
    static std::optional<PostPayload> payload(const std::vector<nlohmann::json>& rows, const std::string& siteURL);

    // From the posts-table names, shortest first: the prefix of "wp_posts" if present,
    // otherwise of the first name; nullopt when no name ends in "posts" or the prefix holds
    // anything but letters, digits and "_".
    static std::optional<std::string> tablePrefix(std::string_view tableNames);

    // The output trimmed of white space, as a decimal integer of at least 1.
    static std::optional<std::int64_t> positiveInteger(std::string_view output);
    // Every line of the output that is a decimal integer of at least 1.
    static std::vector<std::int64_t> positiveIntegers(std::string_view output);

    // "page" -> "Page", "product_variation" -> "Product_variation", "my type" -> "My Type".
    static std::string capitalized(std::string_view text);
};

}  // namespace qvrn
