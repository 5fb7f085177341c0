/*
 * Turns the mysql client's text output into content-sync values. Output is cut into non-empty
 * lines, and parse keeps the lines that are JSON objects. types, items and payload then pick typed
 * members from those objects, skipping rows that lack a required key. stringMember and
 * integerMember give nullopt for an absent or wrongly typed member, which callers replace with
 * defaults. tablePrefix, positiveInteger and positiveIntegers read bare text output line by line
 * in the same way.
 */
#include "content/ContentRows.h"

#include "content/ContentStatements.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace qvrn {

namespace {

// Splits on '\n' only, so a trailing '\r' stays on its line. Blank lines are dropped: "a\n\nb\n"
// gives ["a", "b"].
std::vector<std::string_view> nonEmptyLines(std::string_view output) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        if (end > start) lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // Trims both ends; an all-blank input gives an empty view.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::int64_t> decimal(std::string_view text) {
    // from_chars refuses a leading '+', so it is stripped first: "+5" gives 5, while "+" alone
    // becomes empty and fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, out-of-range values and trailing characters: "12x" gives nullopt.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const nlohmann::json* member(const nlohmann::json& row, const char* key) {
    const auto found = row.find(key);
    return found == row.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const nlohmann::json& row, const char* key) {
    const auto* value = member(row, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> integerMember(const nlohmann::json& row, const char* key) {
    const auto* value = member(row, key);
    if (value == nullptr) return std::nullopt;
    // nlohmann reports unsigned numbers as integers too, so they are excluded here and
    // range-checked below.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // Values above INT64_MAX are refused rather than wrapped.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_float()) {
        // Truncates toward zero: 3.9 gives 3, −3.9 gives −3. The 9.2e18 bound sits just under
        // INT64_MAX so the cast stays defined, and the negated comparison also rejects NaN.
        const double number = std::trunc(value->get<double>());
        if (!(std::fabs(number) < 9.2e18)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

bool isWordBreak(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<nlohmann::json> ContentRows::parse(std::string_view output) {
    std::vector<nlohmann::json> rows;
    for (const auto line : nonEmptyLines(output)) {
        const auto text = trimmed(line, " \t");
        // Lines not starting with '{', such as column headers or warnings, are skipped. Parsing
        // without exceptions turns malformed text into a discarded value, which is not an object
        // and so is dropped.
        if (!text.starts_with('{')) continue;
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_object()) rows.push_back(std::move(value));
    }
    return rows;
}

std::vector<ContentTypeInfo> ContentRows::types(const std::vector<nlohmann::json>& rows) {
    std::vector<ContentTypeInfo> types;
    for (const auto& row : rows) {
        auto name = stringMember(row, "name");
        // Rows without a string name are skipped, and a missing or non-numeric count becomes 0.
        if (!name) continue;
        ContentTypeInfo info;
        // The label is taken before the name is moved out.
        info.label = capitalized(*name);
        info.name = std::move(*name);
        info.count = integerMember(row, "count").value_or(0);
        types.push_back(std::move(info));
    }
    return types;
}

std::vector<ContentItemSummary> ContentRows::items(const std::vector<nlohmann::json>& rows,
                                                   const std::string& requestedType) {
    std::vector<ContentItemSummary> items;
    for (const auto& row : rows) {
        const auto id = integerMember(row, "id");
        // Only id is required; the other fields fall back to empty strings, the requested type, or
        // 0.
        if (!id) continue;
        ContentItemSummary item;
        item.id = *id;
        item.title = stringMember(row, "title").value_or("");
        item.slug = stringMember(row, "slug").value_or("");
        item.status = stringMember(row, "status").value_or("");
        item.type = stringMember(row, "type").value_or(requestedType);
        item.modified_gmt = integerMember(row, "modified_gmt").value_or(0);
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<PostPayload> ContentRows::payload(const std::vector<nlohmann::json>& rows, const std::string& siteURL) {
    std::optional<std::map<std::string, std::string>> post;
    std::vector<ContentMetaEntry> meta;
    std::vector<ContentTermGroup> groups;
    for (const auto& row : rows) {
        const auto tag = stringMember(row, "_row");
        // An absent or non-string _row gives nullopt, which equals no tag, so the row matches no
        // branch.
        if (tag == "post") {
            // emplace replaces any earlier map, so a later post row wholly overrides an earlier
            // one.
            post.emplace();
            for (const auto column : ContentStatements::postColumns) {
                const std::string key(column);
                const auto found = row.find(key);
                // Only the listed post columns are taken; members that are neither strings nor
                // numbers (null, booleans, objects) are dropped.
                if (found == row.end()) continue;
                if (found->is_string()) {
                    (*post)[key] = found->get<std::string>();
                } else if (found->is_number()) {
                    (*post)[key] = found->dump();  // integers print as plain decimal
                }
            }
        } else if (tag == "meta") {
            auto key = stringMember(row, "key");
            if (!key) continue;
            meta.push_back({std::move(*key), stringMember(row, "value").value_or("")});
        } else if (tag == "term") {
            auto taxonomy = stringMember(row, "taxonomy");
            auto slug = stringMember(row, "slug");
            if (!taxonomy || !slug) continue;
            // A term without a name is shown by its slug.
            auto name = stringMember(row, "name").value_or(*slug);
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const ContentTermGroup& g) { return g.taxonomy == *taxonomy; });
            // Groups keep first-seen taxonomy order, and terms keep row order within each group.
            if (group == groups.end()) group = groups.insert(groups.end(), ContentTermGroup{*taxonomy, {}});
            group->terms.push_back({std::move(name), std::move(*slug)});
        }
    }
    // Meta and terms read without any post row are discarded.
    if (!post) return std::nullopt;
    PostPayload payload;
    payload.version = 1;
    payload.site_url = siteURL;
    payload.post = std::move(*post);
    payload.meta = std::move(meta);
    payload.terms = std::move(groups);
    return payload;
}

std::optional<std::string> ContentRows::tablePrefix(std::string_view tableNames) {
    const auto names = nonEmptyLines(tableNames);
    if (names.empty()) return std::nullopt;
    std::string_view chosen = names.front();
    for (const auto name : names) {
        // An exact "wp_posts" wins; otherwise the first listed name is used.
        if (name == "wp_posts") {
            chosen = name;
            break;
        }
    }
    if (!chosen.ends_with("posts")) return std::nullopt;
    // 5 is the length of "posts": "wp2_posts" gives "wp2_".
    const auto prefix = chosen.substr(0, chosen.size() - 5);
    if (!ContentStatements::isSafeTablePrefix(prefix)) return std::nullopt;
    return std::string(prefix);
}

std::optional<std::int64_t> ContentRows::positiveInteger(std::string_view output) {
    // Trimming includes '\r', so lines from positiveIntegers with Windows endings still parse.
    const auto value = decimal(trimmed(output, " \t\r\n\v\f"));
    // Zero and negatives give nullopt.
    if (!value || *value < 1) return std::nullopt;
    return value;
}

std::vector<std::int64_t> ContentRows::positiveIntegers(std::string_view output) {
    std::vector<std::int64_t> values;
    for (const auto line : nonEmptyLines(output)) {
        // Lines that are not positive integers are skipped silently.
        if (const auto value = positiveInteger(line)) values.push_back(*value);
    }
    return values;
}

std::string ContentRows::capitalized(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool startOfWord = true;
    // Words break only at spaces, tabs and line breaks, so letters after "_" or a digit are
    // lowered: "PRODUCT_VARIATION" gives "Product_variation". Bytes outside ASCII letters pass
    // through unchanged.
    for (const char c : text) {
        if (isWordBreak(c)) {
            startOfWord = true;
            result += c;
            continue;
        }
        if (c >= 'a' && c <= 'z' && startOfWord) {
            result += static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z' && !startOfWord) {
            result += static_cast<char>(c - 'A' + 'a');
        } else {
            result += c;
        }
        startOfWord = false;
    }
    return result;
}

}  // namespace qvrn
