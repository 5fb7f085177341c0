/*
 * Converts a content item between its JSON transfer form and PostPayload, and reads the post ID
 * out of the row's text columns. fromJson reads each required key through StrictJson and hands
 * every meta and terms entry to its own decoder with an indexed path, such as
 * "PostPayload.meta[3]", for error messages; toJson writes the same five keys back.
 */
#include "sync/PostPayload.h"

#include "platform/StrictJson.h"

#include <charconv>

namespace qvrn {

std::optional<std::int64_t> PostPayload::postID() const {
    const auto found = post.find("ID");
    return found == post.end() ? std::nullopt : parsePostID(found->second);
}

// Accepts at most one leading sign followed by one or more ASCII digits, and nothing else. For
// example, "-42" gives -42 and "+7" gives 7, while " 7", "0x1F", a lone "-" and
// "9223372036854775808" (one past the 64-bit maximum) all give nullopt.
std::optional<std::int64_t> PostPayload::parsePostID(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Parsing with the sign in place keeps INT64_MIN in range.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Every byte is already a digit here, so the only failure left in practice is
    // result_out_of_range for values beyond 64 bits.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

PostPayload PostPayload::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "PostPayload");
    PostPayload payload;
    payload.version = reader.required<std::int64_t>("version");
    payload.site_url = reader.required<std::string>("site_url");
    // Each column value goes through jsonString with a path naming that column, so a fault in the
    // row is reported against the column it came from.
    for (const auto& [column, text] : reader.requiredObject("post").items()) {
        payload.post[column] = jsonString(text, "PostPayload.post." + column);
    }
    const auto& meta = reader.requiredArray("meta");
    for (std::size_t index = 0; index < meta.size(); ++index) {
        payload.meta.push_back(
            ContentMetaEntry::fromJson(meta[index], "PostPayload.meta[" + std::to_string(index) + "]"));
    }
    const auto& terms = reader.requiredArray("terms");
    for (std::size_t index = 0; index < terms.size(); ++index) {
        payload.terms.push_back(
            ContentTermGroup::fromJson(terms[index], "PostPayload.terms[" + std::to_string(index) + "]"));
    }
    return payload;
}

nlohmann::json PostPayload::toJson() const {
    nlohmann::json metaList = nlohmann::json::array();
    for (const auto& entry : meta) {
        metaList.push_back(entry.toJson());
    }
    nlohmann::json termList = nlohmann::json::array();
    for (const auto& group : terms) {
        termList.push_back(group.toJson());
    }
    // Columns come out in the map's order, sorted by name, whatever order they arrived in.
    nlohmann::json row = nlohmann::json::object();
    for (const auto& [column, text] : post) {
        row[column] = text;
    }
    return {{"version", version},
            {"site_url", site_url},
            {"post", std::move(row)},
            {"meta", std::move(metaList)},
            {"terms", std::move(termList)}};
}

}  // namespace qvrn
