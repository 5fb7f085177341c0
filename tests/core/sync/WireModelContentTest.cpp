/*
 * Checks that the content-sync wire records decode only JSON of the exact expected shape, throw
 * JsonDecodeError for anything else, and write back what they read. PostPayload is checked three
 * ways: its five required keys and their value types, the parsing of its ID text into a 64-bit
 * integer, and a round trip through text. The listing and import answers are checked for required
 * keys and strict value types. ContentItemSummary and ContentTypeInfo are checked for equality
 * over all fields and for use as keys of std::unordered_set.
 */
#include "platform/StrictJson.h"
#include "sync/ContentImportResponse.h"
#include "sync/ContentListResponse.h"
#include "sync/ContentTypesResponse.h"
#include "sync/PostPayload.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace qvrn {
namespace {

// Turns decoding into a yes/no answer. Only JsonDecodeError counts as a refusal; any other
// exception type is not caught here and propagates out of the test.
template <class Record>
bool reads(const char* text) {
    try {
        // The decoded record is discarded, since only whether fromJson throws matters.
        Record::fromJson(nlohmann::json::parse(text));
        return true;
    } catch (const JsonDecodeError&) {
        return false;
    }
}

TEST(WireModelContent, PostPayloadReading) {
    // Post values must all be strings: an ID of "12" passes but 12, null, true or {} do not, and
    // post itself must be an object. Meta must be an array of key/value pairs with string values.
    // A term carrying only a name is refused. Version must be present and an integer, not "1".
    const std::pair<const char*, bool> cases[] = {
        {R"({"version":1,"site_url":"","post":{"ID":"12","post_title":"Hi"},"meta":[],"terms":[]})", true},
        {R"({"version":1,"site_url":"","post":{"ID":12},"meta":[],"terms":[]})", false},
        {R"({"version":1,"site_url":"","post":{"post_title":null},"meta":[],"terms":[]})", false},
        {R"({"version":1,"site_url":"","post":{"a":true},"meta":[],"terms":[]})", false},
        {R"({"version":1,"site_url":"","post":{"a":{}},"meta":[],"terms":[]})", false},
        {R"({"version":1,"site_url":"","post":[],"meta":[],"terms":[]})", false},
        {R"({"version":1,"site_url":"","post":{},"meta":{},"terms":[]})", false},
        {R"({"version":1,"site_url":"","post":{},"meta":[{"key":"k","value":null}],"terms":[]})", false},
        {R"({"version":1,"site_url":"","post":{},"meta":[{"key":"k","value":"v"}],"terms":[]})", true},
        {R"({"version":1,"site_url":"","post":{},"meta":[],"terms":[{"taxonomy":"category","terms":[]}]})", true},
        {R"({"version":1,"site_url":"","post":{},"meta":[],"terms":[{"taxonomy":"tag","terms":[{"name":"A"}]}]})",
         false},
        {R"({"version":"1","site_url":"","post":{},"meta":[],"terms":[]})", false},
        {R"({"site_url":"","post":{},"meta":[],"terms":[]})", false},
    };
    for (const auto& [text, accepted] : cases) {
        // Streaming the text means a failing row names its own input.
        EXPECT_EQ(reads<PostPayload>(text), accepted) << text;
    }
}

// postID reads the ID as a signed 64-bit decimal: one optional sign, leading zeros allowed, ASCII
// digits only, and no spaces, dots or hex prefix. "9223372036854775808" is INT64_MAX plus one, so
// it overflows and gives nullopt, while the same digits with a leading minus fit exactly as
// INT64_MIN.
TEST(WireModelContent, PostIdParsing) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"0042", 42},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"4.2", std::nullopt},
        {"0x2A", std::nullopt},
        {"+-4", std::nullopt},
        {"--4", std::nullopt},
        {"٤٢", std::nullopt},
    };
    for (const auto& [text, id] : cases) {
        PostPayload payload;
        // Setting the ID directly, without fromJson, tests postID's parsing on its own.
        payload.post["ID"] = text;
        // The quotes make stray leading or trailing spaces visible in a failure message.
        EXPECT_EQ(payload.postID(), id) << '"' << text << '"';
    }
    // A payload with no ID key at all also gives nullopt rather than throwing.
    EXPECT_EQ(PostPayload{}.postID(), std::nullopt);
}

TEST(WireModelContent, PostPayloadIsWrittenWithAllFiveKeys) {
    PostPayload empty;
    // toJson writes all five keys even when they are empty, with version 1 and empty containers.
    EXPECT_EQ(empty.toJson(), nlohmann::json::parse(R"({"version":1,"site_url":"","post":{},"meta":[],"terms":[]})"));

    PostPayload payload;
    payload.site_url = "http://localhost:8080";
    payload.post = {{"ID", "7"}, {"post_content", "\"quoted\" \\ é"}};
    payload.meta = {{"_k", "a:1:{i:0;s:1:\"x\";}"}};
    payload.terms = {{"category", {{"News", "news"}}}};
    // Going through dump() and parse() checks the text form, with its escaped quotes, backslash,
    // non-ASCII letter and serialized-PHP meta value, and not just the in-memory JSON.
    const auto back = PostPayload::fromJson(nlohmann::json::parse(payload.toJson().dump()));
    EXPECT_EQ(back.toJson(), payload.toJson());
    EXPECT_EQ(back.postID(), 7);
    EXPECT_EQ(back.terms.at(0).terms.at(0).slug, "news");
}

TEST(WireModelContent, ListingsAndPushAnswers) {
    EXPECT_TRUE(reads<ContentTypesResponse>(R"({"types":[]})"));
    EXPECT_TRUE(reads<ContentTypesResponse>(R"({"types":[{"name":"page","label":"Pages","count":3}]})"));
    // A type entry without count is refused.
    EXPECT_FALSE(reads<ContentTypesResponse>(R"({"types":[{"name":"page","label":"Pages"}]})"));
    EXPECT_TRUE(reads<ContentListResponse>(
        R"({"items":[{"id":1,"title":"","slug":"a","status":"publish","type":"page","modified_gmt":1700000000}],"total":1})"));
    EXPECT_FALSE(reads<ContentListResponse>(
        R"({"items":[{"id":1,"title":"","slug":"a","status":"publish","type":"page","modified_gmt":"2024-01-01 00:00:00"}],"total":1})"));
    // total is required even when items is empty.
    EXPECT_FALSE(reads<ContentListResponse>(R"({"items":[]})"));

    EXPECT_TRUE(reads<ContentImportResponse>(R"({"status":"ok"})"));
    EXPECT_TRUE(reads<ContentImportResponse>(R"({"status":"ok","previous":null})"));
    // An import answer's optional id must be a number when present, so "12" is refused. previous
    // must be an object or null, and its members must be strings.
    EXPECT_FALSE(reads<ContentImportResponse>(R"({"status":"ok","id":"12"})"));
    EXPECT_FALSE(reads<ContentImportResponse>(R"({"status":"ok","previous":[]})"));
    EXPECT_FALSE(reads<ContentImportResponse>(R"({"status":"ok","previous":{"title":1}})"));

    const auto bare = ContentImportResponse::fromJson(nlohmann::json::parse(R"({"status":"ok"})"));
    EXPECT_FALSE(bare.action || bare.id || bare.backup_id || bare.previous);
    // An empty previous object still gives an engaged previous, with every member empty. This
    // keeps {} apart from a missing or null previous.
    const auto withEmptyPrevious =
        ContentImportResponse::fromJson(nlohmann::json::parse(R"({"status":"ok","previous":{}})"));
    ASSERT_TRUE(withEmptyPrevious.previous);
    EXPECT_FALSE(withEmptyPrevious.previous->title || withEmptyPrevious.previous->slug ||
                 withEmptyPrevious.previous->type);
}

// Equal ids do not make summaries equal. Equality and hashing cover every field, so a set keeps
// both a and b, which differ only in modified_gmt, and collapses the repeated a.
TEST(WireModelContent, SummariesShareIdentityButCompareAllFields) {
    const ContentItemSummary a{5, "T", "t", "publish", "post", 100};
    ContentItemSummary b = a;
    b.modified_gmt = 200;
    EXPECT_EQ(a.id, b.id);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (ContentItemSummary{5, "T", "t", "publish", "post", 100}));
    const std::unordered_set<ContentItemSummary> set{a, b, a};
    EXPECT_EQ(set.size(), 2U);
    // The two entries with count 1 collapse and the one with count 2 stays, leaving a size of 2.
    const std::unordered_set<ContentTypeInfo> types{{"page", "Pages", 1}, {"page", "Pages", 1}, {"page", "Pages", 2}};
    EXPECT_EQ(types.size(), 2U);
}

}  // namespace
}  // namespace qvrn
