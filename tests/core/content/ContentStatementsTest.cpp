/*
 * Tests the content layer's SQL building and row parsing: escaping and quoting text for MySQL,
 * picking the table prefix from a table listing, reading client output lines as JSON rows and
 * turning them into type listings, item summaries and an export payload, and reading positive
 * integers. Only the first test uses a database: it sends each quoted text through a real SELECT
 * HEX and compares the hex of the bytes the server received with the hex of the original, so any
 * escape the server reads differently shows up as a mismatch. The other tests call static
 * functions and compare against literal results.
 */
#include "content/ContentRows.h"
#include "content/ContentStatements.h"
#include "platform/Crypto.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using namespace qvrn;

namespace {

// MySQL's HEX() returns upper-case digits, so hexString's output is upper-cased to compare byte
// for byte; for "it's" both sides give 69742773.
std::string upperHex(const std::string& bytes) {
    auto hex = hexString(bytes.data(), bytes.size());
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return hex;
}

// The mode a stock MySQL 8 server starts sessions in, and backslashes taken literally.
const std::string kStrictSession =
    "SET SESSION sql_mode = 'ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
    "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION,NO_BACKSLASH_ESCAPES';\n";

}  // namespace

// kStrictSession turns on NO_BACKSLASH_ESCAPES before ContentStatements::sessionMode runs, so each
// text comes back intact only if the escapes quoted() writes are read as intended once sessionMode
// has been applied.
TEST(SqlEscape, NastyTextsSurviveARealSelect) {
    test::TestEnvironment env;
    const std::vector<std::string> texts = {
        "plain",
        "it's",
        "\"double\"",
        "ends with a backslash\\",
        "\\' backslash then quote",
        "line\r\nbreaks\nand\ttabs",
        std::string("nul\0inside", 10),
        "emoji \xF0\x9F\x98\x80 and \xC3\xA9",
        "quote then combining accent '\xCC\x81 ; SELECT 1; -- ",
        "'); DROP TABLE wp_posts; --",
        "%_ wildcards stay",
        "",
    };
    for (const auto& text : texts) {
        const auto sql =
            kStrictSession + ContentStatements::sessionMode + "SELECT HEX(" + ContentStatements::quoted(text) + ")";
        // The empty database name runs the SELECT with no database selected; each result row ends
        // in a newline, and streaming the text names the input that failed.
        EXPECT_EQ(env.mysql("", sql), upperHex(text) + "\n") << text;
    }
}

// Escaping works per byte: the quote before the combining accent is escaped and the UTF-8 bytes
// pass through unchanged, NUL becomes backslash-zero, and backslash, double quote, CR, LF and tab
// each become two characters, so 5 bytes in give 10 out.
TEST(SqlEscape, WorksOnBytes) {
    EXPECT_EQ(ContentStatements::sqlEscape("'\xCC\x81"), "\\'\xCC\x81");
    EXPECT_EQ(ContentStatements::sqlEscape(std::string("a\0b", 3)), "a\\0b");
    EXPECT_EQ(ContentStatements::sqlEscape("\\\"\r\n\t"), "\\\\\\\"\\r\\n\\t");
}

// The listing is one table name per line, and the prefix is what comes before a name ending
// exactly in "posts". When several fit, these cases expect wp_ if present and otherwise the
// shorter blog_. Blank lines are skipped and a bare "posts" gives an empty prefix. There is no
// prefix when nothing fits, or when the prefix holds a backtick, hyphen or space, or the line has
// trailing space.
TEST(TablePrefix, ChoosesAndChecksThePrefix) {
    struct Case {
        std::string tables;
        // nullopt: no usable prefix.
        std::optional<std::string> prefix;
    };
    const std::vector<Case> cases = {
        {"wp_posts\n", "wp_"},
        {"wp_posts\nwp_2_posts\n", "wp_"},
        {"blog_posts\nwp_posts\n", "wp_"},
        {"blog_posts\nblog_old_posts\n", "blog_"},
        {"posts\n", ""},
        {"\n\nMy_Site9_posts\n", "My_Site9_"},
        {"", std::nullopt},
        {"wp_postsx\n", std::nullopt},
        {"wp`; DROP_posts\n", std::nullopt},
        {"wp-site_posts\n", std::nullopt},
        {"wp posts\n", std::nullopt},
        {"wp_posts \n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ContentRows::tablePrefix(c.tables), c.prefix) << c.tables;
}

// Lines are trimmed and kept only if they parse as a JSON object, so the client warning, the blank
// line, the array and the broken object are all dropped; the escaped \n in "x\ny" becomes a real
// newline.
TEST(ContentRows, KeepsOnlyJsonObjectLines) {
    const auto rows = ContentRows::parse(
        "mysql: [Warning] Using a password on the command line\n"
        "  {\"a\": 1}\t\n"
        "\n"
        "[1, 2]\n"
        "{broken\n"
        "{\"b\": \"x\\ny\"}");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["a"], 1);
    EXPECT_EQ(rows[1]["b"], "x\ny");
}

// types() drops a row whose name is not a string, turns a count given as a string into 0, and
// builds labels with capitalized(). items() drops the row whose id is the string "6", turns null
// title and time into "" and 0, and takes a missing type from the "page" argument.
TEST(ContentRows, ListingRowsWithOddValues) {
    const auto types =
        ContentRows::types(ContentRows::parse("{\"name\": \"page\", \"count\": 3}\n"
                                              "{\"name\": \"product_variation\", \"count\": \"7\"}\n"
                                              "{\"name\": 5, \"count\": 1}\n"));
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0], (ContentTypeInfo{"page", "Page", 3}));
    EXPECT_EQ(types[1], (ContentTypeInfo{"product_variation", "Product_variation", 0}));

    const auto items =
        ContentRows::items(ContentRows::parse("{\"id\": 5, \"title\": \"About\", \"slug\": \"about\", \"status\": "
                                              "\"publish\", \"type\": \"page\", \"modified_gmt\": 1700000000}\n"
                                              "{\"id\": \"6\", \"title\": \"skipped\"}\n"
                                              "{\"id\": 7, \"title\": null, \"modified_gmt\": null}\n"),
                           "page");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (ContentItemSummary{5, "About", "about", "publish", "page", 1700000000}));
    EXPECT_EQ(items[1], (ContentItemSummary{7, "", "", "", "page", 0}));
}

// Each word starts upper-case and the rest is lowered ("BIG" becomes "Big"); whitespace, tab
// included, separates words and is kept, while an underscore does not start a new word.
TEST(ContentRows, CapitalizesEveryWord) {
    EXPECT_EQ(ContentRows::capitalized("page"), "Page");
    EXPECT_EQ(ContentRows::capitalized("product_variation"), "Product_variation");
    EXPECT_EQ(ContentRows::capitalized("my BIG\ttype"), "My Big\tType");
    EXPECT_EQ(ContentRows::capitalized(""), "");
}

// Rows are told apart by "_row". The single post row keeps ID, title and parent as text, with the
// number 0 becoming "0", while the null guid and the "extra" field are left out. A meta row needs
// a key, and a null value becomes "". Terms are grouped by taxonomy in first-seen order, a null
// name falls back to the slug, and a term without a slug is dropped. Rows with any other tag, or
// none, are ignored.
TEST(ContentRows, ExportRowsBecomeAPayload) {
    const auto rows = ContentRows::parse(
        "{\"_row\": \"meta\", \"key\": \"_private\", \"value\": \"1\"}\n"
        "{\"_row\": \"post\", \"ID\": \"12\", \"post_title\": \"\", \"post_parent\": 0, \"guid\": null, \"extra\": "
        "\"x\"}\n"
        "{\"_row\": \"meta\", \"key\": \"nothing\", \"value\": null}\n"
        "{\"_row\": \"meta\", \"value\": \"no key\"}\n"
        "{\"_row\": \"term\", \"taxonomy\": \"category\", \"name\": \"Tech\", \"slug\": \"tech\"}\n"
        "{\"_row\": \"term\", \"taxonomy\": \"post_tag\", \"name\": null, \"slug\": \"news\"}\n"
        "{\"_row\": \"term\", \"taxonomy\": \"category\", \"name\": \"Life\", \"slug\": \"life\"}\n"
        "{\"_row\": \"term\", \"taxonomy\": \"category\", \"name\": \"No slug\"}\n"
        "{\"_row\": \"other\"}\n{\"key\": \"untagged\"}\n");
    const auto payload = ContentRows::payload(rows, "http://localhost:8080");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->version, 1);
    EXPECT_EQ(payload->site_url, "http://localhost:8080");
    EXPECT_EQ(payload->post,
              (std::map<std::string, std::string>{{"ID", "12"}, {"post_title", ""}, {"post_parent", "0"}}));
    ASSERT_EQ(payload->meta.size(), 2u);
    EXPECT_EQ(payload->meta[0].key, "_private");
    EXPECT_EQ(payload->meta[1].key, "nothing");
    EXPECT_EQ(payload->meta[1].value, "");
    ASSERT_EQ(payload->terms.size(), 2u);
    EXPECT_EQ(payload->terms[0].taxonomy, "category");
    ASSERT_EQ(payload->terms[0].terms.size(), 2u);
    EXPECT_EQ(payload->terms[0].terms[1].slug, "life");
    EXPECT_EQ(payload->terms[1].terms[0].name, "news");

    // Without a post row there is no payload at all, even with valid meta.
    EXPECT_FALSE(
        ContentRows::payload(ContentRows::parse("{\"_row\": \"meta\", \"key\": \"k\", \"value\": \"v\"}"), "x"));
}

// Whitespace and a leading "+" are accepted, while zero, negatives, trailing text, empty input and
// 20-digit values beyond the int64 range give nullopt; positiveIntegers keeps only the valid
// lines.
TEST(ContentRows, NumbersFromTheClient) {
    EXPECT_EQ(ContentRows::positiveInteger(" 42\n"), 42);
    EXPECT_EQ(ContentRows::positiveInteger("+7"), 7);
    EXPECT_EQ(ContentRows::positiveInteger("0"), std::nullopt);
    EXPECT_EQ(ContentRows::positiveInteger("-3"), std::nullopt);
    EXPECT_EQ(ContentRows::positiveInteger(""), std::nullopt);
    EXPECT_EQ(ContentRows::positiveInteger("12abc"), std::nullopt);
    EXPECT_EQ(ContentRows::positiveInteger("99999999999999999999"), std::nullopt);
    EXPECT_EQ(ContentRows::positiveIntegers("3\n\n5\nx\n"), (std::vector<std::int64_t>{3, 5}));
}

// A limit of zero or below is raised to 1, and the post type is quoted with backslash escaping, so
// it's becomes 'it\'s'.
TEST(ContentStatements, ListingLimitIsAtLeastOneAndTypesAreEscaped) {
    EXPECT_TRUE(ContentStatements::listItems("wp_", "page", 0).ends_with(" LIMIT 1"));
    EXPECT_TRUE(ContentStatements::listItems("wp_", "page", -5).ends_with(" LIMIT 1"));
    EXPECT_TRUE(ContentStatements::listItems("wp_", "page", 500).ends_with(" LIMIT 500"));
    EXPECT_NE(ContentStatements::listItems("wp_", "it's", 1).find("post_type = 'it\\'s'"), std::string::npos);
}
