/*
 * Tests the small text helpers: byte counts in decimal units, UTC times written and parsed as ISO
 * 8601, UTF-8 checking, sanitizing, escaping and prefix cutting, and version-four UUIDs. Each test
 * pins exact strings, so any change to rounding, units or escape form shows up here.
 */
#include "platform/ByteCount.h"
#include "platform/DateFormat.h"
#include "platform/Utf8.h"
#include "platform/Uuid.h"

#include <gtest/gtest.h>

using namespace qvrn;

TEST(ByteCount, FileStyleDecimalUnits) {
    // Units step by 1000, not 1024, so 524288 reads 524 KB. KB are shown as whole numbers (12499
    // gives 12 KB). MB and larger keep decimals with trailing zeros dropped (3.4 GB, 1 MB). 999600
    // moves up a unit to 1 MB rather than showing 1000 KB, and zero is spelled out.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {532, "532 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {12'000, "12 KB"},
        {12'499, "12 KB"},
        {999'499, "999 KB"},
        {999'600, "1 MB"},
        {1'200'000, "1.2 MB"},
        {1'000'000, "1 MB"},
        {524'288, "524 KB"},
        {3'450'000'000, "3.45 GB"},
        {3'400'000'000, "3.4 GB"},
        {2'000'000'000'000, "2 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatByteCount(bytes), text) << bytes;
}

TEST(DateFormat, WritesUtcWithWholeSeconds) {
    // The 900 ms are dropped rather than rounded, so 12:30:05.900 is written as 12:30:05.
    const auto time = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(12) +
                      std::chrono::minutes(30) + std::chrono::seconds(5) + std::chrono::milliseconds(900);
    EXPECT_EQ(formatIso8601(time), "2024-05-01T12:30:05Z");
    EXPECT_EQ(formatCompactUtc(time), "20240501T123005Z");
}

TEST(DateFormat, ReadsTheAcceptedForms) {
    const auto expected = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(12) +
                          std::chrono::minutes(30) + std::chrono::seconds(5);
    // Offsets are applied to reach UTC: 14:30 at +02:00 and 07:30 at -0500 both give 12:30Z. The
    // offset may be written with or without a colon.
    for (const char* text : {"2024-05-01T12:30:05Z", "2024-05-01T14:30:05+02:00", "2024-05-01T07:30:05-0500"}) {
        ASSERT_TRUE(parseIso8601(text).has_value()) << text;
        EXPECT_EQ(*parseIso8601(text), expected) << text;
    }
    EXPECT_EQ(*parseIso8601("2024-05-01T12:30:05.250Z"), expected + std::chrono::milliseconds(250));
    // Rejected cases include a date alone, a time without a zone, month 13, 30 February, text
    // after the zone, and a space in place of T.
    for (const char* text : {"", "2024-05-01", "2024-05-01T12:30:05", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z",
                             "2024-05-01T12:30:05Zjunk", "2024-05-01 12:30:05Z",
                             // beyond what a time point holds
                             "0024-01-02T03:04:05Z", "1677-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        EXPECT_FALSE(parseIso8601(text).has_value()) << text;
    }
}

TEST(Utf8, SanitizeReplacesEachInvalidSequence) {
    // Each invalid byte becomes its own three-byte replacement character, so two bad bytes give
    // two replacements.
    EXPECT_EQ(sanitizeUtf8("a\xFF\xFE"
                           "b"),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(sanitizeUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(sanitizeUtf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated character: one replacement
    // An encoded surrogate is replaced byte by byte, giving three replacements, unlike the
    // cut-short character above, which gives only one.
    EXPECT_EQ(sanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));  // overlong
}

TEST(Utf8, LongTextsAreCheckedAtEveryPosition) {
    // Long ASCII runs are checked by the word: a bad or split character at any offset
    // around a word's edge must still be seen.
    for (std::size_t at = 0; at < 40; ++at) {
        std::string text(48, 'a');
        EXPECT_TRUE(isValidUtf8(text.substr(0, at) + "\xC3\xA9" + text.substr(at))) << at;
        EXPECT_TRUE(isValidUtf8(text.substr(0, at) + "\xF0\x9F\x98\x80" + text.substr(at))) << at;
        EXPECT_FALSE(isValidUtf8(text.substr(0, at) + "\xFF" + text.substr(at))) << at;
        EXPECT_FALSE(isValidUtf8(text.substr(0, at) + "\xE2\x82" + text.substr(at))) << at;  // cut short
        // A character cut short at the very end has no following byte to fail on and must still be
        // refused.
        EXPECT_FALSE(isValidUtf8(text.substr(0, at) + "\xE2\x82")) << at;
    }
}

TEST(Utf8, CompletePrefixHoldsBackAnUnfinishedCharacter) {
    // The length stops before a trailing lead byte whose continuation bytes have not all arrived,
    // so a caller can hold those bytes back for the next read. A complete four-byte character is
    // counted whole.
    EXPECT_EQ(utf8CompletePrefixLength("abc"), 3u);
    EXPECT_EQ(utf8CompletePrefixLength("ab\xC3"), 2u);
    EXPECT_EQ(utf8CompletePrefixLength("ab\xF0\x9F\x98"), 2u);
    EXPECT_EQ(utf8CompletePrefixLength("ab\xF0\x9F\x98\x80"), 6u);
    EXPECT_EQ(utf8CompletePrefixLength("\xFF"), 1u);  // invalid bytes are not held back
}

TEST(Uuid, UpperCaseVersionFour) {
    const std::string id = makeUuid();
    EXPECT_TRUE(isUuid(id));
    // In the 8-4-4-4-12 layout, index 14 holds the version digit and index 19 the variant digit,
    // which must be 8, 9, A or B.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);
    for (char c : id) EXPECT_FALSE(c >= 'a' && c <= 'f');
    EXPECT_FALSE(isUuid("not-a-uuid"));
    EXPECT_NE(makeUuid(), makeUuid());
}

TEST(Utf8, InvalidBytesAreEscapedAndTextKept) {
    // Invalid bytes are written as visible \xHH text in upper-case hex instead of being replaced,
    // while valid multi-byte characters pass through unchanged.
    EXPECT_EQ(escapeInvalidUtf8("caf\xE9.jpg"), "caf\\xE9.jpg");
    EXPECT_EQ(escapeInvalidUtf8("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    // An incomplete character is escaped byte by byte, not as one unit.
    EXPECT_EQ(escapeInvalidUtf8("\xF0\x9F\x98"), "\\xF0\\x9F\\x98");
    // An overlong pair is escaped, and the valid four-byte character after it is kept as it is.
    EXPECT_EQ(escapeInvalidUtf8("a\xC0\x80"
                                "b\xF0\x9F\x98\x80"),
              "a\\xC0\\x80"
              "b\xF0\x9F\x98\x80");
    EXPECT_EQ(escapeInvalidUtf8(""), "");
}
