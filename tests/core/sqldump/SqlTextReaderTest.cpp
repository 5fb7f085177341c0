/*
 * Checks SqlTextReader, which follows bytes into and out of quoted text and comments, with or
 * without backslash escapes, and reports the Place it is left in. read() is tested fed whole and
 * byte by byte. The static endOfRun() and endOfRunWithin() find where a run starting at an offset
 * ends. readRun() takes pieces until its run ends, and each of these must agree with what read()
 * does over the same bytes.
 */
#include "sqldump/SqlTextReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvrn {
namespace {

using Place = SqlTextReader::Place;

// Where the text leaves a reader, fed whole and a byte at a time.
std::vector<Place> placesAfter(const std::string& text, bool escapes) {
    // Two readers over the same text, one fed whole and one a byte at a time, so that a single
    // comparison checks that cutting the text changes nothing.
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
    // The two columns part where a backslash matters: with escapes, "('a\'" keeps the string open.
    // Without them the backslash is a byte and the quote closes it. "1--1" is no comment, so its
    // quote opens a string, and a versioned comment is code, so a quote in it opens one too.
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
        // The expected place is listed twice because the whole and the byte-at-a-time readings
        // must both reach it.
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
            // Only the bytes up to the end endOfRun() reports are read, so the reader shows where
            // that end leaves it.
            const std::size_t end = SqlTextReader::endOfRun(text, 0, escapes);
            SqlTextReader reader(escapes);
            reader.read(std::string_view(text).substr(0, end));
            // An end short of the text's size means the run closed inside it. At the size, the run
            // was still open when the text ran out.
            const bool ended = end < text.size();
            // Past a whole run, or at the line feed that ends a line comment, the reader is at rest.
            if (ended) {
                EXPECT_TRUE(reader.atRest() || reader.place() == Place::lineComment);
            } else {
                // An open run such as "'open" or a trailing backslash must leave the reader inside
                // it, never back in code.
                EXPECT_NE(reader.place(), Place::code);
            }
        }
    }
}

// A reader of pieces goes on with a run across them and ends it where endOfRunWithin()
// ends it in the whole text; a run that does not end takes every byte.
TEST(SqlTextReader, ReadRunEndsRunsAcrossPiecesWhereEndOfRunWithinDoes) {
    const std::string longText(40, 'a');  // over several of the blocks looked at as one
    const std::vector<std::string> texts = {"'a\\'b' x",     "'a''b' x",
                                            "'a\\\nb' x",    "\"a\\\"b\" x",
                                            "`a\\` x",       "# c\nx",
                                            "-- c\nx",       "--\tc\nx",
                                            "/* a ** b */x", "/**/x",

                                            "/*M x */y",     "'" + longText + "\\'" + longText + "' x",
                                            "'open",         "'" + longText + "\\",
                                            "# no line end", "/* open *",
                                            "`open"};
    for (const bool escapes : {true, false}) {
        for (const std::string& text : texts) {
            const std::size_t expected = SqlTextReader::endOfRunWithin(text, 0, escapes);
            const std::size_t opener = text[0] == '-' ? 3 : text[0] == '/' ? 2 : 1;  // up to its body
            for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, text.size()}) {
                SCOPED_TRACE(text + " in pieces of " + std::to_string(piece) + (escapes ? "" : ", no escapes"));
                SqlTextReader reader(escapes);
                reader.read(std::string_view(text).substr(0, opener));
                std::size_t at = opener;
                // readRun() returns how many bytes it took. Fewer than it was offered means the
                // run ended inside that piece, so the loop stops with at on the run's end.
                while (at < text.size() && !reader.atRest()) {
                    const std::string_view next = std::string_view(text).substr(at, piece);
                    const std::size_t read = reader.readRun(next);
                    at += read;
                    if (read < next.size()) break;
                }
                if (expected == std::string_view::npos) {
                    // A run that never ends must take every byte and leave the reader outside
                    // code.
                    EXPECT_EQ(at, text.size());
                    EXPECT_NE(reader.place(), Place::code);
                } else {
                    EXPECT_EQ(at, expected);
                    EXPECT_TRUE(reader.atRest());
                    // For runs that end, endOfRunWithin() and endOfRun() must give the same
                    // offset.
                    EXPECT_EQ(expected, SqlTextReader::endOfRun(text, 0, escapes));
                }
            }
        }
    }
}

TEST(SqlTextReader, EndOfRunWithinTellsNothingOpenFromARunThatDoesNotEnd) {
    struct Case {
        std::string text;
        std::size_t end;
    };
    constexpr std::size_t open = std::string_view::npos;
    const std::vector<Case> cases = {
        {"- 1", 1},    {"-1", 1},    {"-", 1},   {"/ 2", 1},      {"/", 1},      {"--", open},
        {"-- ", open}, {"/*", open}, {"/*!", 2}, {"/*M!1 */", 2}, {"/*M", open}, {"`a``b`", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SqlTextReader::endOfRunWithin(c.text, 0, true), c.end);
    }
}

}  // namespace
}  // namespace qvrn
