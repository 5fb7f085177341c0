#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvrn {

// A JSON value that does not have the shape a record needs. The message names the
// record, the key and what was expected: "VerifyResponse: key 'site_url': expected string".
class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Arrays and objects nested deeper than this are refused: each level costs far more
// memory than its one byte of text, so a small answer could otherwise take gigabytes.
inline constexpr int maxJsonDepth = 128;

// Parses JSON text; a syntax error or nesting deeper than maxJsonDepth is a
// JsonDecodeError naming the record.
nlohmann::json parseJson(std::string_view text, std::string_view record);

// "Record: nested deeper than 128 levels"
std::string jsonTooDeepMessage(std::string_view record);

// Strict reading of one JSON object: required keys present and not null, optional keys
// absent or null, exact types with no conversions, unknown keys ignored.
// Supported T: std::string, std::int64_t, int (range-checked), bool, double
// (any JSON number), nlohmann::json (any value but null).
// An integer is a JSON whole number within range; 3.0 counts, 3.5 and "3" do not.
class StrictJson {
public:
    // Throws JsonDecodeError when `value` is not an object.
    StrictJson(const nlohmann::json& value, std::string record);

    template <class T>
    T required(std::string_view key) const;

    template <class T>
    std::optional<T> optional(std::string_view key) const;

    // Arrays and objects by reference; the optional forms return nullptr when absent or null.
    const nlohmann::json& requiredArray(std::string_view key) const;
    const nlohmann::json& requiredObject(std::string_view key) const;
    const nlohmann::json* optionalObject(std::string_view key) const;

    bool has(std::string_view key) const;  // present and not null
    const nlohmann::json& value() const { return value_; }
    const std::string& record() const { return record_; }

    [[noreturn]] void fail(std::string_view key, std::string_view expected) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    const nlohmann::json& value_;
    std::string record_;
};

// The same rules for a value that is not inside an object (array elements).
std::string jsonString(const nlohmann::json& value, std::string_view what);

}  // namespace qvrn
