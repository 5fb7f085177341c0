/*
 * Tests for the address search-and-replace that rewrites database dumps. Most tests compare the
 * exact output of `SearchReplace::replaceURLInSQL` on dump text, or of `replaceURLInValue` on a
 * single value. Some check serialized values for their structure, through `describePhp`, rather
 * than byte for byte. Streamed rewriting through `DumpRewriteStream` must match the whole-text
 * result for any piece size. The file form must match the text form, leave only the output file
 * behind, and keep the existing output when it fails. The last test feeds several old/new pairs
 * through one stream.
 */
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/SearchReplace.h"

#include "PhpSerializedChecker.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvrn {
namespace {

using namespace std::string_literals;
using test::describePhp;
using test::phpArray;
using test::phpObject;
using test::phpString;

// The two addresses differ by two bytes, so each serialized length that holds one address drops by
// two: s:21 becomes s:19, s:74 becomes s:72.
const std::string kOld = "http://localhost:8080";  // 21 bytes
const std::string kNew = "https://example.com";  // 19 bytes

// One table row: the name is printed on failure, and the input must rewrite to exactly the
// expected text.
struct Case {
    std::string name;
    std::string input;
    std::string expected;
};

// Wraps a comma-separated list of SQL literals in a single-row INSERT line, with the closing ");"
// and a line feed, so each case only spells out its literals.
std::string insertLine(const std::string& literals) { return "INSERT INTO `wp_options` VALUES (" + literals + ");\n"; }

TEST(SearchReplaceTest, DumpLinesAreRewrittenAsTheTableSays) {
    // Only a line of the form INSERT INTO ... VALUES, in any letter case and with any blanks, is
    // rewritten; IGNORE, REPLACE and SELECT forms pass through untouched. Rewritten literals are
    // decoded, changed and escaped again, so a raw tab comes back as backslash-t. Rows on the
    // lines after VALUES belong to the statement until one ends in ";". A ';' inside a literal
    // does not count, and any line that is not a row also ends the statement.
    const std::vector<Case> cases = {
        {"serialized array: key keeps its length, the address gets the new one",
         insertLine(R"(1,'siteurl','a:1:{s:4:\"home\";s:21:\"http://localhost:8080\";}','yes')"),
         insertLine(R"(1,'siteurl','a:1:{s:4:\"home\";s:19:\"https://example.com\";}','yes')")},
        {"escaped quote stays escaped and does not end the literal",
         insertLine(R"('it\'s http://localhost:8080/x','b')"), insertLine(R"('it\'s https://example.com/x','b')")},
        {"raw tab comes out as backslash-t", insertLine("'a\tb'"), insertLine(R"('a\tb')")},
        {"lower-case insert into is rewritten", "insert into t values ('http://localhost:8080');\n",
         "insert into t values ('https://example.com');\n"},
        {"two blanks after INSERT", "INSERT  INTO t VALUES ('http://localhost:8080');\n",
         "INSERT  INTO t VALUES ('https://example.com');\n"},
        {"INSERT IGNORE is left alone", "INSERT IGNORE INTO t VALUES ('http://localhost:8080');\n",
         "INSERT IGNORE INTO t VALUES ('http://localhost:8080');\n"},
        {"REPLACE is left alone", "REPLACE INTO t VALUES ('http://localhost:8080');\n",
         "REPLACE INTO t VALUES ('http://localhost:8080');\n"},
        {"INSERT without VALUES is left alone", "INSERT INTO t SELECT 'http://localhost:8080\t';\n",
         "INSERT INTO t SELECT 'http://localhost:8080\t';\n"},
        {"other lines are left alone", "-- http://localhost:8080 'x\t'\n", "-- http://localhost:8080 'x\t'\n"},
        {"the old host under https goes to the new host under https", insertLine("'https://localhost:8080/a'"),
         insertLine("'https://example.com/a'")},
        {"protocol-relative reference", insertLine("'<img src=\"//localhost:8080/b.png\">'"),
         insertLine(R"('<img src=\"//example.com/b.png\">')")},
        {"JSON-escaped slashes do not match", insertLine(R"('{\"u\":\"http:\\/\\/localhost:8080\"}')"),
         insertLine(R"('{\"u\":\"http:\\/\\/localhost:8080\"}')")},
        {"doubled quote: one literal, text kept", insertLine("'http://localhost:8080 it''s http://localhost:8080'"),
         insertLine("'https://example.com it''s https://example.com'")},
        {"table name holding the word values",
         "INSERT INTO `my_values` (`a`,`b`) VALUES ('http://localhost:8080',2);\n",
         "INSERT INTO `my_values` (`a`,`b`) VALUES ('https://example.com',2);\n"},
        {"many rows on one line", insertLine("(1,'http://localhost:8080'),(2,'x'),(3,'//localhost:8080/y',NULL)"),
         insertLine("(1,'https://example.com'),(2,'x'),(3,'//example.com/y',NULL)")},
        {"control-Z and backspace escapes come out as they went in", insertLine(R"('a\Zb\bc http://localhost:8080')"),
         insertLine(R"('a\Zb\bc https://example.com')")},
        {"serialized length counts the bytes behind control-Z and backspace escapes",
         insertLine(R"('s:25:\"\Z http://localhost:8080/\b\";')"),
         insertLine(R"('s:23:\"\Z https://example.com/\b\";')")},
        {"raw backspace and control-Z stay raw", insertLine("'a\x08z\x1a'"), insertLine("'a\x08z\x1a'")},
        // Decoded but for "\%" and "\_", which the server reads as the two characters they are.
        {"escapes the dump tool never writes are decoded", insertLine(R"('\% \_ http:\/\/localhost:8080')"),
         insertLine(R"('\\% \\_ https://example.com')")},
        {"every escaped form is written back the same", insertLine(R"('\0\n\r\t\\\'\"')"),
         insertLine(R"('\0\n\r\t\\\'\"')")},
        // The rest of the dump would be its text: no quote is added to end it.
        {"a literal without its closing quote goes out as it came", "INSERT INTO t VALUES ('http://localhost:8080\n",
         "INSERT INTO t VALUES ('http://localhost:8080\n"},
        {"a final lone backslash stays as it came", "INSERT INTO t VALUES ('a\\\n", "INSERT INTO t VALUES ('a\\\n"},
        {"a literal without the address keeps its text", insertLine("'plain',42,NULL"), insertLine("'plain',42,NULL")},
        {"a plain value with several addresses",
         insertLine("'see http://localhost:8080/a and http://localhost:8080/b'"),
         insertLine("'see https://example.com/a and https://example.com/b'")},
        {"rows on the lines after VALUES, up to the end of the statement",
         "INSERT INTO `w` VALUES\n(1,'http://localhost:8080'),\n(2,'a\tb;');\n(3,'http://localhost:8080');\n",
         "INSERT INTO `w` VALUES\n(1,'https://example.com'),\n(2,'a\\tb;');\n(3,'http://localhost:8080');\n"},
        {"a line that is no row ends the statement", "INSERT INTO t VALUES\n-- x\n('http://localhost:8080');\n",
         "INSERT INTO t VALUES\n-- x\n('http://localhost:8080');\n"},
    };
    // Each case runs alone, so state from one dump cannot carry into the next.
    for (const Case& c : cases) {
        EXPECT_EQ(SearchReplace::replaceURLInSQL(c.input, kOld, kNew), c.expected) << c.name;
    }
}

// Literals are scanned, searched and escaped sixteen bytes at a time: every case is
// tried at each offset around those steps, followed by a second literal that shows the
// first one ended where it should.
TEST(SearchReplaceTest, EscapesAndAddressesAtEveryOffsetOfTheBulkScan) {
    // Each content goes inside the first of two literals. "address split by needless escapes"
    // shows that matching is done on the decoded text: \/ decodes to /, so the address is found
    // and written back without the escapes. "address cut by the literal's end" and "nearly the
    // address" must come out unchanged.
    const std::vector<Case> cases = {
        {"escaped quote between escaped backslashes", R"(\\\'\\ http://localhost:8080)",
         R"(\\\'\\ https://example.com)"},
        {"escaped backslashes before the closing quote", R"(http://localhost:8080\\\\)", R"(https://example.com\\\\)"},
        {"address split by needless escapes", R"(http:\/\/localhost:8080)", "https://example.com"},
        {"needless escape inside the host", R"(http://local\host:8080)", "https://example.com"},
        {"raw tab, carriage return and double quote go out escaped", "http://localhost:8080\t\r\"",
         R"(https://example.com\t\r\")"},
        {"raw NUL goes out escaped", "a\0b http://localhost:8080"s, R"(a\0b https://example.com)"},
        {"control-Z and backspace escapes kept", R"(\Z\b http://localhost:8080)", R"(\Z\b https://example.com)"},
        {"every escape after the address", R"(http://localhost:8080\0\n\r\t\Z\b\"\'\\)",
         R"(https://example.com\0\n\r\t\Z\b\"\'\\)"},
        {"doubled quote", "http://localhost:8080''x", "https://example.com''x"},
        {"address without escapes", "http://localhost:8080", "https://example.com"},
        {"raw tab without the address goes out escaped", "a\tb", R"(a\tb)"},
        {"escapes without the address stay", R"(it\'s \\ \"q\")", R"(it\'s \\ \"q\")"},
        {"address cut by the literal's end", "x http://localhost:80", "x http://localhost:80"},
        {"nearly the address", "http://localhost:8081 http:/localhost:8080",
         "http://localhost:8081 http:/localhost:8080"},
    };
    for (const Case& c : cases) {
        // Pad runs from 0 to 40, so the content starts at every offset across more than two
        // sixteen-byte steps.
        for (std::size_t pad = 0; pad <= 40; ++pad) {
            const auto line = [&](const std::string& content, const std::string& address) {
                // The x padding and the y padding always add up to 40 bytes, so only the split
                // between the two literals moves. The second literal, "80 " then the address, is
                // rewritten only if the scanner found the true end of the first.
                return insertLine("'" + std::string(pad, 'x') + content + "','80 " + std::string(40 - pad, 'y') +
                                  address + "'");
            };
            // The expected line is built with the same helper, the expected content and kNew, so
            // the address in the second literal must be replaced too.
            EXPECT_EQ(SearchReplace::replaceURLInSQL(line(c.input, kOld), kOld, kNew), line(c.expected, kNew))
                << c.name << ", " << pad << " bytes before";
        }
    }
}

// The search tests sixteen places at a time and the last few one by one: an address
// is found wherever it starts and however little text follows, and a near miss never is.
TEST(SearchReplaceTest, AnAddressIsFoundAtEveryOffset) {
    // Up to 36 bytes before and 20 after covers starts on both sides of two sixteen-byte blocks.
    // It also covers tails shorter than a block, which force the byte-by-byte path.
    for (std::size_t before = 0; before <= 36; ++before) {
        for (std::size_t after = 0; after <= 20; ++after) {
            const std::string head(before, 'h');
            const std::string tail(after, '0');
            EXPECT_EQ(SearchReplace::replaceURLInValue(head + kOld + tail, kOld, kNew), head + kNew + tail)
                << before << " bytes before, " << after << " after";
            // Each near miss differs from kOld in one place: the port digit, a host letter, or a
            // missing slash.
            for (const std::string& nearMiss :
                 {"http://localhost:8081"s, "http://lecalhost:8080"s, "http:/localhost:8080"s}) {
                EXPECT_EQ(SearchReplace::replaceURLInValue(head + nearMiss + tail, kOld, kNew), head + nearMiss + tail)
                    << nearMiss << ", " << before << " bytes before, " << after << " after";
            }
        }
    }
}

// A dump ending in exactly one line feed comes back as it was; one ending in no line feed or in
// two gains one line feed. An empty dump becomes a single line feed, and "\r\n" keeps its carriage
// return as part of the line.
TEST(SearchReplaceTest, LineEndings) {
    const std::vector<Case> cases = {
        {"one line without a final line feed gains one", "x", "x\n"},
        {"one final line feed is kept", "x\ny\n", "x\ny\n"},
        {"two final line feeds gain one", "x\n\n", "x\n\n\n"},
        {"an empty dump becomes one line feed", "", "\n"},
        {"a lone line feed stays", "\n", "\n"},
        {"two lone line feeds gain one", "\n\n", "\n\n\n"},
        {"carriage returns are part of the line", "x\r\n", "x\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchReplace::replaceURLInSQL(c.input, kOld, kNew), c.expected) << c.name;
    }
}

// An empty old address, or an old address equal to the new one, returns the input untouched. No
// line feed is added and no raw tab is escaped, even though a real rewrite would do both. So ""
// stays "" here, where LineEndings turns it into "\n".
TEST(SearchReplaceTest, NothingToRewriteReturnsTheDumpByteForByte) {
    const std::string dump = "INSERT INTO t VALUES ('a\tb http://localhost:8080'\n\n";
    EXPECT_EQ(SearchReplace::replaceURLInSQL(dump, "", kNew), dump);
    EXPECT_EQ(SearchReplace::replaceURLInSQL(dump, kOld, kOld), dump);
    EXPECT_EQ(SearchReplace::replaceURLInSQL("", kOld, kOld), "");
    EXPECT_EQ(SearchReplace::replaceURLInValue("a\tb http://x", "", kNew), "a\tb http://x");
}

// Here the old and new addresses differ only in scheme, so both have the same protocol-relative
// form "//example.com". That form is left as it is; only the http form changes.
TEST(SearchReplaceTest, OnlyTheSchemeChangingMeansNoProtocolRelativeRewrite) {
    const std::string from = "http://example.com";
    const std::string to = "https://example.com";
    EXPECT_EQ(SearchReplace::replaceURLInSQL(insertLine("'//example.com/a http://example.com/b'"), from, to),
              insertLine("'//example.com/a https://example.com/b'"));
    EXPECT_EQ(SearchReplace::replaceURLInValue("//example.com/a", from, to), "//example.com/a");
}

// The new address begins with the old one, so a search that restarted at the insert point would
// grow "/blog" again and again. Each address must get exactly one "/blog", in its http, https and
// protocol-relative forms.
TEST(SearchReplaceTest, ANewAddressContainingTheOldIsWrittenOncePerAddress) {
    const std::string from = "http://example.com";
    const std::string to = "http://example.com/blog";
    const std::vector<Case> cases = {
        {"plain", "http://example.com/a https://example.com/b //example.com/c",
         "http://example.com/blog/a https://example.com/blog/b //example.com/blog/c"},
        {"serialized",
         phpArray(
             {{phpString("a"), phpString("http://example.com/a")}, {phpString("b"), phpString("//example.com/b")}}),
         phpArray({{phpString("a"), phpString("http://example.com/blog/a")},
                   {phpString("b"), phpString("//example.com/blog/b")}})},
        {"pattern rule", "s:1:\"https://example.com\";trailing", "s:24:\"https://example.com/blog\";trailing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchReplace::replaceURLInValue(c.input, from, to), c.expected) << c.name;
    }
    EXPECT_EQ(SearchReplace::replaceURLInSQL(insertLine("'http://example.com','//example.com/x'"), from, to),
              insertLine("'http://example.com/blog','//example.com/blog/x'"));
    // Without a scheme the old address is its own protocol-relative form.
    EXPECT_EQ(SearchReplace::replaceURLInValue("example.com/x", "example.com", "example.com/sub"), "example.com/sub/x");
}

TEST(SearchReplaceTest, ValuesThatParseAreRewrittenByTheirStructure) {
    // Built with the helpers so its lengths are right.
    const std::string inner =
        phpArray({{phpString("url"), phpString(kOld + "/wp-content/x.jpg")}, {phpString("n"), "i:3;"}});
    // Byte counts are checked case by case. In the widget, the inner url string 38 becomes 36 and
    // the outer string 74 becomes 72. In the multi-byte case, 21 + 1 + the 2-byte ü = 24 becomes
    // 19 + 1 + 2 = 22. The ArrayObject payload length 45 becomes 43. The "quote" and "bs" strings
    // show that a parser which trusts the declared lengths reads across inner quotes and a
    // trailing backslash.
    const std::vector<Case> cases = {
        {"quotes, a trailing backslash and a nested serialized string",
         R"(a:4:{s:6:"widget";s:74:"a:2:{s:3:"url";s:38:"http://localhost:8080/wp-content/x.jpg";s:1:"n";i:3;}";)"
         R"(s:5:"quote";s:30:"say "hi" http://localhost:8080";s:2:"bs";s:3:"ab\";s:4:"tail";s:21:"http://localhost:8080";})",
         R"(a:4:{s:6:"widget";s:72:"a:2:{s:3:"url";s:36:"https://example.com/wp-content/x.jpg";s:1:"n";i:3;}";)"
         R"(s:5:"quote";s:28:"say "hi" https://example.com";s:2:"bs";s:3:"ab\";s:4:"tail";s:19:"https://example.com";})"},
        {"multi-byte text is counted in bytes", "s:24:\"http://localhost:8080/\xc3\xbc\";",
         "s:22:\"https://example.com/\xc3\xbc\";"},
        {"a key holding the address", phpArray({{phpString(kOld), "i:1;"}}), phpArray({{phpString(kNew), "i:1;"}})},
        {"object class names are never touched",
         phpObject("http://localhost:8080", {{phpString("u"), phpString(kOld)}}),
         phpObject("http://localhost:8080", {{phpString("u"), phpString(kNew)}})},
        {"an object that serializes itself gets its payload's strings and length fixed",
         R"(a:1:{i:0;C:11:"ArrayObject":45:{x:i:0;a:1:{i:0;s:21:"http://localhost:8080";}}})",
         R"(a:1:{i:0;C:11:"ArrayObject":43:{x:i:0;a:1:{i:0;s:19:"https://example.com";}}})"},
        {"surrounding white space is kept", " \n" + phpString(kOld) + "\n", " \n" + phpString(kNew) + "\n"},
    };
    // Each value here parses, so strings are found by their declared lengths and every enclosing
    // length is recomputed.
    for (const Case& c : cases) {
        EXPECT_EQ(SearchReplace::replaceURLInValue(c.input, kOld, kNew), c.expected) << c.name;
    }
}

TEST(SearchReplaceTest, ValuesThatDoNotParseTakeThePatternRule) {
    // Each input fails to parse, through a wrong length or a cut-off end. Only the string that
    // holds the address gets its length recomputed (99 or 21 becomes 19); a wrong length on an
    // unchanged string, like s:9 on "abc", stays wrong. When the pattern stops a string at its
    // first quote, the address after that quote is not part of any string and stays unchanged. The
    // NBSP and blank before "s:" still count as a serialized value, so the length is fixed to 19.
    const std::vector<Case> cases = {
        {"wrong declared length of the changed string", R"(a:1:{s:4:"home";s:99:"http://localhost:8080";})",
         R"(a:1:{s:4:"home";s:19:"https://example.com";})"},
        {"a wrong length of an unchanged string stays wrong", R"(a:2:{s:9:"abc";s:21:"http://localhost:8080";})",
         R"(a:2:{s:9:"abc";s:19:"https://example.com";})"},
        {"truncated", R"(a:2:{s:3:"url";s:21:"http://localhost:8080";s:3:"oth)",
         R"(a:2:{s:3:"url";s:19:"https://example.com";s:3:"oth)"},
        {"the pattern ends a string at its first quote", R"(s:5:"say "hi" http://localhost:8080";)",
         R"(s:5:"say "hi" http://localhost:8080";)"},
        // No string for the pattern to fix: the plain replacement, or the old address stays.
        {"looks serialized, no quoted string at all", "s:see http://localhost:8080", "s:see https://example.com"},
        {"looks serialized, no string, further text", "a: see http://localhost:8080/shop",
         "a: see https://example.com/shop"},
        {"a string without the address, the address outside", "a:1:{s:1:\"x\" http://localhost:8080",
         "a:1:{s:1:\"x\" http://localhost:8080"},
        {"a backslash before a line feed stops the pattern, so the plain replacement applies",
         "s:3:\"a\\\nhttp://localhost:8080\";x", "s:3:\"a\\\nhttps://example.com\";x"},
        {"blanks before the type are skipped by the test", "\xc2\xa0 s:1:\"http://localhost:8080\";x",
         "\xc2\xa0 s:19:\"https://example.com\";x"},
        {"not serialized at all: every address replaced", "x s:1:\"http://localhost:8080\";",
         "x s:1:\"https://example.com\";"},
    };
    // Same check as the parsing cases, but these inputs take the fallback path.
    for (const Case& c : cases) {
        EXPECT_EQ(SearchReplace::replaceURLInValue(c.input, kOld, kNew), c.expected) << c.name;
    }
}

// Applies the rewrite that every string of the data should see.
std::string moved(std::string text) {
    // Both the full address and its protocol-relative form are replaced, which is what the code
    // under test is expected to do to every string.
    for (const auto& [from, to] : {std::pair{kOld, kNew}, std::pair{"//localhost:8080"s, "//example.com"s}}) {
        // The next search starts after the inserted text, so new text that held the old address
        // would not be replaced again.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// Values chosen to break a naive serialized parser. They hold quotes, backslashes and a "\";}"
// inside strings, multi-byte UTF-8, NUL bytes in text and keys, and strings nested two levels
// deep. They also hold a reference entry, an empty string and an empty array.
std::vector<std::string> trickySerializedValues() {
    const std::string nested = phpArray({{phpString("src"), phpString(kOld + "/a.jpg")},
                                         {phpString("alt"), phpString("quote \" and \\ and \";} in text")}});
    // A serialized array holding the nested value as a string, so an inner string length sits
    // inside an outer one.
    const std::string twiceNested = phpArray({{"i:0;", phpString(nested)}, {"i:1;", phpString("//localhost:8080/x")}});
    return {
        phpString(kOld),
        phpString("before \"" + kOld + "\" after\\"),
        phpString("\\\"" + kOld + "\\\";}"),
        phpString("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 " + kOld + "/\xc3\xa4"),
        phpString("\0*\0secret "s + kOld),
        phpString(nested),
        phpString(twiceNested),
        phpArray({{"i:-3;", "d:1.5;"}, {"i:4;", "b:1;"}, {phpString(kOld), "N;"}, {phpString("k"), phpString(nested)}}),
        phpObject("WP_Post", {{phpString("\0WP_Post\0guid"s), phpString(kOld + "/?p=1")},
                              {phpString("self"), "r:1;"},
                              {phpString("meta"), phpString(twiceNested)},
                              {phpString("empty"), phpString("")}}),
        "a:0:{}",
    };
}

// Nesting deeper than any real data is left to the pattern rule, which needs no recursion.
// Past the nesting cap a value is left whole (a partial rewrite could break an outer
// length), without exhausting the stack on the way.
TEST(SearchReplaceTest, DeepNestingIsLeftUnchangedWithoutExhaustingTheStack) {
    // 200000 levels of arrays would overflow the stack if each level recursed; the expected result
    // is the input itself.
    const int depth = 200000;
    std::string arrays;
    for (int i = 0; i < depth; ++i) arrays += "a:1:{i:0;";
    arrays += phpString(kOld);
    arrays += std::string(depth, '}');
    EXPECT_EQ(SearchReplace::replaceURLInValue(arrays, kOld, kNew), arrays);

    // 300 levels of strings wrapping strings, each with its own length that must change.
    std::string strings = phpString(kOld);
    for (int i = 0; i < 300; ++i) strings = phpString(strings);
    // describePhp with moved gives the description of the wrapped value after every string has
    // been rewritten. It tests false if the value does not parse.
    const auto expected = describePhp(strings, moved);
    ASSERT_TRUE(expected);
    // Comparing descriptions instead of bytes checks that the output parses and holds the new
    // address at every level, whichever path the rewrite took.
    EXPECT_EQ(describePhp(SearchReplace::replaceURLInValue(strings, kOld, kNew)), expected);
}

TEST(SearchReplaceTest, SerializedValuesStayValidAndHoldTheNewAddress) {
    // Each value's expected description is built independently of the code under test, through
    // moved.
    for (const std::string& value : trickySerializedValues()) {
        const auto expected = describePhp(value, moved);
        ASSERT_TRUE(expected) << "test input must be valid: " << value;
        // Printed with the input on failure, since the difference is usually a single length.
        const std::string rewritten = SearchReplace::replaceURLInValue(value, kOld, kNew);
        EXPECT_EQ(describePhp(rewritten), expected) << value << "\n -> " << rewritten;
    }
}

// Test-side SQL string escaping in the dump tool's style.
std::string sqlLiteral(const std::string& value) {
    // Escapes NUL, line feed, carriage return, control-Z, both quotes and backslash; every other
    // byte, tab and backspace included, goes out raw.
    std::string out = "'";
    for (char c : value) {
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\x1a': out += "\\Z"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out + "'";
}

// Every value goes into one multi-row INSERT line as an escaped literal. The dump rewrite must
// equal escaping each value's own rewrite, so SQL decoding followed by the value rewrite gives the
// same bytes on both routes.
TEST(SearchReplaceTest, DumpRowsMatchTheValueRewrite) {
    std::string dump = "-- dump\nINSERT INTO `t` VALUES ";
    std::string expected = "-- dump\nINSERT INTO `t` VALUES ";
    int id = 0;
    for (const std::string& value : trickySerializedValues()) {
        // The first row gets no comma; id is increased before it is printed, so rows are numbered
        // from 1.
        const std::string sep = id++ == 0 ? "" : ",";
        dump += sep + "(" + std::to_string(id) + "," + sqlLiteral(value) + ")";
        expected += sep + "(" + std::to_string(id) + "," +
                    sqlLiteral(SearchReplace::replaceURLInValue(value, kOld, kNew)) + ")";
    }
    dump += ";\n";
    expected += ";\n";
    EXPECT_EQ(SearchReplace::replaceURLInSQL(dump, kOld, kNew), expected);
}

TEST(SearchReplaceTest, PiecesOfAnySizeGiveTheSameDump) {
    // A CREATE line, one INSERT per tricky value, a line with a raw tab, and a final comment with
    // no line feed. That last line tests that finish flushes a partial line and gives it the same
    // ending as the whole-text rewrite.
    std::string dump = "CREATE TABLE t (v text);\n";
    for (const std::string& value : trickySerializedValues())
        dump += "INSERT INTO t VALUES (" + sqlLiteral(value) + ");\n";
    dump += insertLine("'a\tb','" + kOld + "'") + "\n-- end";
    const std::string whole = SearchReplace::replaceURLInSQL(dump, kOld, kNew);
    // Piece sizes of 1, 2 and 7 cut through keywords, escapes and addresses. Sizes of 64 and 4096
    // hold whole rows or several lines.
    for (std::size_t piece : {1u, 2u, 7u, 64u, 4096u}) {
        std::string out;
        // The callback only appends, so out holds every byte the stream emitted, in order.
        DumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); });
        // substr clamps the last piece to the bytes that are left, so a dump size that is not a
        // multiple of the piece size is fed exactly.
        for (std::size_t at = 0; at < dump.size(); at += piece) stream.write(std::string_view(dump).substr(at, piece));
        // Without finish, the last line and any rows still held by the stream would be missing
        // from out.
        stream.finish();
        EXPECT_EQ(out, whole) << "pieces of " << piece;
    }
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes, including "\r", exactly as stored.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

class SearchReplaceFileTest : public ::testing::Test {
protected:
    // Each test gets its own folder, so the file counts in the tests below see only that test's
    // files.
    test::TestFolder folder_{"search-replace"};
};

TEST_F(SearchReplaceFileTest, RewritesADumpFileLikeTheTextForm) {
    // Lines longer than the reader's pieces, so lines span several reads.
    std::string dump = "INSERT INTO t VALUES ";
    // 40000 rows on one line; each literal is an escaped serialized string holding kOld and a row
    // number.
    for (int i = 0; i < 40000; ++i)
        dump += "(" + std::to_string(i) + "," + sqlLiteral(phpString(kOld + "/" + std::to_string(i))) + "),";
    // Replaces the comma after the last row with the semicolon that ends the statement.
    dump.back() = ';';
    dump += "\n-- tail without line feed";
    folder_.write("in.sql", dump);

    // The file form must give exactly the bytes of the text form on the same dump.
    SearchReplace::replaceURLInDumpFile(folder_ / "in.sql", folder_ / "out.sql", kOld, kNew);

    EXPECT_EQ(readFile(folder_ / "out.sql"), SearchReplace::replaceURLInSQL(dump, kOld, kNew));
    // The output file may only be read and written by its owner, with no group or other bits.
    EXPECT_EQ(std::filesystem::status(folder_ / "out.sql").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SearchReplaceFileTest, RewritingInPlaceWorks) {
    folder_.write("dump.sql", insertLine("'" + kOld + "'"));
    // Input and output name the same file, so the input must be fully read before the output
    // replaces it.
    SearchReplace::replaceURLInDumpFile(folder_ / "dump.sql", folder_ / "dump.sql", kOld, kNew);
    EXPECT_EQ(readFile(folder_ / "dump.sql"), insertLine("'" + kNew + "'"));
    // Only dump.sql is left in the folder, so no temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
}

TEST_F(SearchReplaceFileTest, AMissingInputLeavesNothingBehind) {
    folder_.write("out.sql", "old");
    // An input that cannot be opened throws, and the existing output file keeps its old contents.
    EXPECT_THROW(SearchReplace::replaceURLInDumpFile(folder_ / "missing.sql", folder_ / "out.sql", kOld, kNew),
                 std::system_error);
    EXPECT_EQ(readFile(folder_ / "out.sql"), "old");
    // An output path in a folder that does not exist also throws.
    EXPECT_THROW(
        SearchReplace::replaceURLInDumpFile(folder_ / "out.sql", folder_ / "no-such-folder" / "x.sql", kOld, kNew),
        std::system_error);
    // After both failures the folder still holds only out.sql: no partial output was created in
    // it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
}

}  // namespace
}  // namespace qvrn

namespace qvrn {
namespace {

// Feeds the dump to a stream built from a list of old/new pairs, in pieces of the given size, and
// returns everything it wrote.
std::string rewriteWithChanges(const std::vector<AddressReplacer::Change>& changes, const std::string& dump,
                               std::size_t piece) {
    std::string out;
    DumpRewriteStream stream(changes, [&out](std::string_view bytes) { out.append(bytes); });
    for (std::size_t at = 0; at < dump.size(); at += piece) stream.write(std::string_view(dump).substr(at, piece));
    stream.finish();
    return out;
}

// Several addresses go in one scan: one that continues another, or one whose new form
// holds an old one, is rewritten once.
TEST(SearchReplaceTest, SeveralAddressesAreRewrittenInOneScan) {
    const std::vector<AddressReplacer::Change> nested = {{"http://localhost/wp", "http://localhost:8080"},
                                                         {"http://localhost", "http://localhost:8080"}};
    // Two old addresses, on different schemes and ports, both go to one new address.
    const std::vector<AddressReplacer::Change> push = {{"http://localhost:8080", "https://example.com"},
                                                       {"https://localhost:8443", "https://example.com"}};
    struct ChangeCase {
        std::vector<AddressReplacer::Change> changes;
        std::string input;
        std::string expected;
    };
    const std::vector<ChangeCase> cases = {
        {nested, insertLine("'http://localhost/wp/x','http://localhost/y','//localhost/wp/z','https://localhost/wp'"),
         insertLine(
             "'http://localhost:8080/x','http://localhost:8080/y','//localhost:8080/z','https://localhost:8080'")},
        {nested, insertLine(R"('a:2:{i:0;s:21:\"http://localhost/wp/x\";i:1;s:18:\"http://localhost/y\";}')"),
         insertLine(R"('a:2:{i:0;s:23:\"http://localhost:8080/x\";i:1;s:23:\"http://localhost:8080/y\";}')")},
        {push, insertLine("'http://localhost:8080/a','https://localhost:8443/b','//localhost:8443/c'"),
         insertLine("'https://example.com/a','https://example.com/b','//example.com/c'")},
        {push, "no address here\n", "no address here\n"},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 7 bytes split keywords and addresses; the last size gives the stream the
        // whole input in one write.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
            EXPECT_EQ(rewriteWithChanges(c.changes, c.input, piece), c.expected) << c.input;
        }
    }
}

}  // namespace
}  // namespace qvrn
