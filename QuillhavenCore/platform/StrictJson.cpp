/*
 * Parses JSON text with a nesting limit, and reads the keys of one object with exact type rules.
 * Every failure is a JsonDecodeError whose message names the record, and for keys also the key.
 * The `convert` specializations decide what counts as each type. `required` and `optional` share
 * `find`, which treats null the same as an absent key. `fail` builds the message. The member
 * templates are defined here and instantiated only for the six listed types.
 */
#include "platform/StrictJson.h"

#include <cmath>
#include <limits>

namespace qvrn {

namespace {

using nlohmann::json;

std::string describe(std::string_view record, std::string_view key, std::string_view expected) {
    std::string message(record);
    message += ": key '";
    message += key;
    message += "': ";
    message += expected;
    return message;
}

// A JSON number comes as signed, unsigned or float, and each is checked separately.
// 9223372036854775808 is refused, 3.0 gives 3, and 3.5 and 1e19 are refused. Strings and booleans
// match none of the three checks.
std::optional<std::int64_t> wholeNumber(const json& value) {
    // is_number_integer is also true for unsigned values, so they are excluded here and go through
    // the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is the first double past the int64 range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

// The primary template has no definition, so only the types specialized below can be converted.
template <class T>
std::optional<T> convert(const json& value);

template <>
std::optional<std::string> convert(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

template <>
std::optional<std::int64_t> convert(const json& value) {
    return wholeNumber(value);
}

template <>
std::optional<int> convert(const json& value) {
    const auto n = wholeNumber(value);
    // The value is narrowed only after the int64 check. 3000000000 is refused and reported as
    // "expected integer".
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*n);
}

template <>
std::optional<bool> convert(const json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

template <>
std::optional<double> convert(const json& value) {
    // Any JSON number is accepted, integers included, and converted through get<double>.
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

template <>
std::optional<json> convert(const json& value) {
    // find has already filtered out null, so every value that reaches this point is accepted.
    return value;
}

template <class T>
constexpr const char* typeName() {
    if constexpr (std::is_same_v<T, std::string>)
        return "expected string";
    else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int>)
        return "expected integer";
    else if constexpr (std::is_same_v<T, bool>)
        return "expected boolean";
    else if constexpr (std::is_same_v<T, double>)
        return "expected number";
    else
        return "expected a value";
}

}  // namespace

std::string jsonTooDeepMessage(std::string_view record) {
    return std::string(record) + ": nested deeper than " + std::to_string(maxJsonDepth) + " levels";
}

nlohmann::json parseJson(std::string_view text, std::string_view record) {
    // The depth the parser reports counts the containers around the one that opens.
    const auto refuseDeepNesting = [record](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        // JsonDecodeError is not a nlohmann exception, so it passes the catch below unchanged. The
        // outermost container opens at depth 0, so 128 nested arrays pass and the 129th is
        // refused.
        if (opens && depth >= maxJsonDepth) throw JsonDecodeError(jsonTooDeepMessage(record));
        // Returning true keeps every parsed value.
        return true;
    };
    try {
        return nlohmann::json::parse(text, refuseDeepNesting);
    } catch (const nlohmann::json::exception& error) {
        // Not only syntax errors: a number too large for a double ("1e999") is out_of_range.
        throw JsonDecodeError(std::string(record) + ": not valid JSON (" + error.what() + ")");
    }
}

// value_ is a reference, so the json passed in must outlive this object. Passing a temporary
// leaves it dangling.
StrictJson::StrictJson(const nlohmann::json& value, std::string record) : value_(value), record_(std::move(record)) {
    if (!value_.is_object()) throw JsonDecodeError(record_ + ": expected an object");
}

const nlohmann::json* StrictJson::find(std::string_view key) const {
    const auto it = value_.find(key);
    // Null is treated as absent, for both required and optional keys.
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool StrictJson::has(std::string_view key) const { return find(key) != nullptr; }

void StrictJson::fail(std::string_view key, std::string_view expected) const {
    throw JsonDecodeError(describe(record_, key, expected));
}

template <class T>
T StrictJson::required(std::string_view key) const {
    const json* value = find(key);
    // fail does not return, so the dereference below only sees a value that is not null.
    if (!value) fail(key, "missing or null");
    auto converted = convert<T>(*value);
    if (!converted) fail(key, typeName<T>());
    return std::move(*converted);
}

template <class T>
std::optional<T> StrictJson::optional(std::string_view key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    auto converted = convert<T>(*value);
    // A present value of the wrong type throws even here. Only an absent or null key yields
    // nullopt.
    if (!converted) fail(key, typeName<T>());
    return converted;
}

// The definitions live only in this file, so a required or optional call with any other T fails to
// link.
template std::string StrictJson::required<std::string>(std::string_view) const;
template std::int64_t StrictJson::required<std::int64_t>(std::string_view) const;
template int StrictJson::required<int>(std::string_view) const;
template bool StrictJson::required<bool>(std::string_view) const;
template double StrictJson::required<double>(std::string_view) const;
template nlohmann::json StrictJson::required<nlohmann::json>(std::string_view) const;
template std::optional<std::string> StrictJson::optional<std::string>(std::string_view) const;
template std::optional<std::int64_t> StrictJson::optional<std::int64_t>(std::string_view) const;
template std::optional<int> StrictJson::optional<int>(std::string_view) const;
template std::optional<bool> StrictJson::optional<bool>(std::string_view) const;
template std::optional<double> StrictJson::optional<double>(std::string_view) const;
template std::optional<nlohmann::json> StrictJson::optional<nlohmann::json>(std::string_view) const;

const nlohmann::json& StrictJson::requiredArray(std::string_view key) const {
    const json* value = find(key);
    if (!value) fail(key, "missing or null");
    if (!value->is_array()) fail(key, "expected array");
    return *value;
}

const nlohmann::json& StrictJson::requiredObject(std::string_view key) const {
    const json* value = find(key);
    if (!value) fail(key, "missing or null");
    if (!value->is_object()) fail(key, "expected object");
    return *value;
}

const nlohmann::json* StrictJson::optionalObject(std::string_view key) const {
    const json* value = find(key);
    // Returns nullptr when the key is absent or null, and throws for a value that is present but
    // is not an object.
    if (value && !value->is_object()) fail(key, "expected object");
    return value;
}

std::string jsonString(const nlohmann::json& value, std::string_view what) {
    // There is no key lookup here, so null is not skipped and fails as "expected string". `what`
    // becomes the whole message prefix.
    auto converted = convert<std::string>(value);
    if (!converted) throw JsonDecodeError(std::string(what) + ": expected string");
    return std::move(*converted);
}

}  // namespace qvrn
