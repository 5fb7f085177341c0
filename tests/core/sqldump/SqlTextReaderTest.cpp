#include "sqldump/SqlTextReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvrn {
namespace {

using Place = SqlTextReader::Place;

// Where the text leaves a reader, fed whole and a byte at a time.
std::vector<Place> placesAfter(const std::string& text, bool escapes) {
    SqlTextReader whole(escapes);
    whole.read(text);
    SqlTextReader bytes(escapes);
    for (char c : text) bytes.read(std::string_view(&c, 1));
    return {whole.place(), bytes.place()};
}

TEST(SqlTextReader, FollowsQuotedTextAndCommentsOverLineEnds) {
    struct Case {
        std::string text;
        Place withEscapes;
        Place withoutEscapes;
    };
    const std::vector<Case> cases = {
        {"SELECT 1;\n", Place::code, Place::code},
        {"INSERT INTO t VALUES ('a\n", Place::singleQuoted, Place::singleQuoted},
        {"('a\nb')", Place::code, Place::code},
        {"('it''s\n", Place::singleQuoted, Place::singleQuoted},
        {"('a\\'\n", Place::singleQuoted, Place::code},
        {"('a\\\n", Place::singleQuoted, Place::singleQuoted},
        {"('a\\\n'", Place::code, Place::code},
        {"(\"it's\n", Place::doubleQuoted, Place::doubleQuoted},
        {"(`it's`", Place::code, Place::code},
        {"(`a\\`, 'b", Place::singleQuoted, Place::singleQuoted},
        {"-- it's\n", Place::code, Place::code},
        {"-- it's", Place::lineComment, Place::lineComment},
        {"1--1 'a", Place::singleQuoted, Place::singleQuoted},
        {"--- 'a", Place::lineComment, Place::lineComment},
        {"# it's", Place::lineComment, Place::lineComment},
        {"/* it's\n", Place::blockComment, Place::blockComment},
        {"/* it's */ 'a", Place::singleQuoted, Place::singleQuoted},
        {"/**/ 'a", Place::singleQuoted, Place::singleQuoted},
        {"/*!40101 SET x='a", Place::singleQuoted, Place::singleQuoted},
        {"/*M!100616 'a", Place::singleQuoted, Place::singleQuoted},
        {"a/b 'c'", Place::code, Place::code},
        {std::string("('a\0\r\n", 6), Place::singleQuoted, Place::singleQuoted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(placesAfter(c.text, true), (std::vector<Place>{c.withEscapes, c.withEscapes}));
        EXPECT_EQ(placesAfter(c.text, false), (std::vector<Place>{c.withoutEscapes, c.withoutEscapes}));
    }
}

// endOfRun() steps over one run the way read() goes through it.
TEST(SqlTextReader, EndOfRunAgreesWithReading) {
    const std::string longText(20, 'a');  // past the sixteen bytes looked at as one
    const std::vector<std::string> texts = {"'a\\'b' x",
                                            "'a''b' x",
                                            "\"a\\\"b\" x",
                                            "`a``b` x",
                                            "# c\nx",
                                            "-- c\nx",
                                            "/* a */x",
                                            "'open",
                                            "'" + longText + "\\'" + longText + "' x",
                                            "'" + longText + "\\",
                                            "'" + longText + "\\' x"};
    for (const bool escapes : {true, false}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            const std::size_t end = SqlTextReader::endOfRun(text, 0, escapes);
            SqlTextReader reader(escapes);
            reader.read(std::string_view(text).substr(0, end));
            const bool ended = end < text.size();
            // Past a whole run, or at the line feed that ends a line comment, the reader is at rest.
            if (ended) {
                EXPECT_TRUE(reader.atRest() || reader.place() == Place::lineComment);
            } else {
                EXPECT_NE(reader.place(), Place::code);
            }
        }
    }
}

}  // namespace
}  // namespace qvrn
