#pragma once

#include "sync/ContentMetaEntry.h"
#include "sync/ContentTermGroup.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// The transfer document of one content item: its posts-table row (every column as text),
// its custom fields and its terms.
struct PostPayload {
    std::int64_t version = 1;
    std::string site_url;
    std::map<std::string, std::string> post;
    std::vector<ContentMetaEntry> meta;
    std::vector<ContentTermGroup> terms;

    // The "ID" column as a decimal integer; nullopt when missing or not plain decimal digits
    // with an optional sign, or outside the 64-bit range.
    std::optional<std::int64_t> postID() const;
    static std::optional<std::int64_t> parsePostID(std::string_view text);

    // Throws JsonDecodeError.
    static PostPayload fromJson(const nlohmann::json& value);
    // Always all five keys, empty lists as empty arrays.
    nlohmann::json toJson() const;
};

}  // namespace qvrn
