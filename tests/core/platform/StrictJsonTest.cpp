/*
 * Tests the strict JSON reader. Required and optional keys must hold exactly the requested type,
 * and null counts as absent. Wrong types, non-objects and malformed text throw JsonDecodeError,
 * whose message names the record and the key. Most cases wrap one value in a one-key object and
 * compare the resulting text, so a change in message wording fails here.
 */
#include "platform/StrictJson.h"

#include <gtest/gtest.h>

using namespace qvrn;
using nlohmann::json;

namespace {

// Reads {"v": <value>} as T, or returns the error message.
template <class T>
std::string readRequired(const char* value) {
    // parseJson sits outside the try below, so a document that fails to parse fails the test
    // instead of being returned as an error string.
    const json document = parseJson(std::string("{\"v\":") + value + "}", "Record");
    try {
        StrictJson(document, "Record").required<T>("v");
        return "ok";
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
}

}  // namespace

TEST(StrictJson, RequiredValuesHaveExactTypes) {
    struct Case {
        std::string got;
        const char* expected;
    };
    // An integer read accepts a number with a zero fraction, such as 42.0. It rejects 42.5, quoted
    // digits, booleans and anything outside the target type. 9223372036854775808 is one past the
    // int64 maximum, and 2147483648 is one past int's.
    const Case cases[] = {
        {readRequired<std::string>("\"x\""), "ok"},
        {readRequired<std::string>("1"), "Record: key 'v': expected string"},
        {readRequired<std::string>("null"), "Record: key 'v': missing or null"},
        {readRequired<std::int64_t>("42"), "ok"},
        {readRequired<std::int64_t>("-42"), "ok"},
        {readRequired<std::int64_t>("42.0"), "ok"},
        {readRequired<std::int64_t>("42.5"), "Record: key 'v': expected integer"},
        {readRequired<std::int64_t>("\"42\""), "Record: key 'v': expected integer"},
        {readRequired<std::int64_t>("true"), "Record: key 'v': expected integer"},
        {readRequired<std::int64_t>("9223372036854775807"), "ok"},
        {readRequired<std::int64_t>("9223372036854775808"), "Record: key 'v': expected integer"},
        {readRequired<std::int64_t>("1e300"), "Record: key 'v': expected integer"},
        {readRequired<int>("2147483648"), "Record: key 'v': expected integer"},
        {readRequired<bool>("false"), "ok"},
        {readRequired<bool>("0"), "Record: key 'v': expected boolean"},
        {readRequired<bool>("\"true\""), "Record: key 'v': expected boolean"},
        {readRequired<double>("1"), "ok"},
        {readRequired<double>("\"1.5\""), "Record: key 'v': expected number"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(StrictJson, OptionalKeysMayBeAbsentOrNull) {
    // The extra key "unknown" does not stop the reader from being built, so keys nobody asks about
    // are not rejected.
    const json document = json::parse(R"({"a": null, "b": 7, "c": "x", "unknown": [1, 2]})");
    const StrictJson reader(document, "Item");
    EXPECT_FALSE(reader.optional<std::string>("a").has_value());
    EXPECT_FALSE(reader.optional<std::string>("missing").has_value());
    EXPECT_EQ(reader.optional<std::int64_t>("b"), 7);
    // optional forgives only a missing key or null; a value that is present but of the wrong type
    // still throws.
    EXPECT_THROW(reader.optional<std::int64_t>("c"), JsonDecodeError);
    EXPECT_THROW(reader.required<std::string>("missing"), JsonDecodeError);
    EXPECT_THROW(reader.requiredArray("c"), JsonDecodeError);
    EXPECT_EQ(reader.requiredArray("unknown").size(), 2u);
}

TEST(StrictJson, RejectsWhatIsNotAnObjectOrNotJson) {
    // A JSON array is rejected when the reader is constructed, before any key is read.
    EXPECT_THROW(StrictJson(json::array(), "Item"), JsonDecodeError);
    // Malformed text comes back as JsonDecodeError, the same type the typed reads throw.
    EXPECT_THROW(parseJson("{\"a\":", "Item"), JsonDecodeError);
    EXPECT_THROW(jsonString(json(3), "files[0]"), JsonDecodeError);
}
