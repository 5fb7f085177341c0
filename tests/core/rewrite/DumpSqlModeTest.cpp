/*
 * Tests that the dump rewrite follows the SQL mode's backslash-escape setting through a dump. That
 * setting can be changed by plain statements, versioned comments, routine bodies and statements
 * under a changed delimiter, and it decides whether a backslash escapes the next byte. The rewrite
 * reads literals by that setting, or refuses the dump with DumpQuotingUnreadable when the setting
 * cannot be known from the text. Each dump goes through the one-shot rewrite and four parallel
 * stream setups fed in 5-byte writes, and all must give the same bytes or the same refusal. The
 * versioned-comment cases also pass a server version.
 */
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/ParallelDumpRewriteStream.h"
#include "rewrite/SearchReplace.h"
#include "support/RoutineDumps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvrn {
namespace {

// The addresses differ by five bytes, so a serialized length around the address moves by five:
// s:18 around the old one becomes s:23.
const std::string kOld = "http://old.example";  // 18 bytes
const std::string kNew = "https://new.example.org";  // 23 bytes
const std::string kNoEscapes = "SET sql_mode='NO_BACKSLASH_ESCAPES';\n";

// Every way the rewrite reads a dump, as the bytes it gives or nothing when it refuses.
struct Outputs {
    // streamed holds the one-shot rewrite and parallel holds one entry per option set, in listed
    // order. nullopt marks a refusal.
    std::optional<std::string> streamed;
    std::vector<std::optional<std::string>> parallel;
};

// Only DumpQuotingUnreadable and types derived from it become nullopt; any other exception leaves
// the lambda and fails the test.
template <typename Rewrite>
std::optional<std::string> unlessUnreadable(Rewrite rewrite) {
    try {
        return rewrite();
    } catch (const DumpQuotingUnreadable&) {
        return std::nullopt;
    }
}

Outputs rewriteEveryWay(const std::string& dump) {
    Outputs outputs;
    outputs.streamed = unlessUnreadable([&] { return SearchReplace::replaceURLInSQL(dump, kOld, kNew); });
    // Blocks of one line and of a few, a line long enough to be rewritten alone, one worker and several.
    for (const ParallelDumpRewriteStream::Options options :
         {ParallelDumpRewriteStream::Options{1, 1, DumpRewriteStream::kMaxStatementBytes, 4u << 20},
          ParallelDumpRewriteStream::Options{4, 1, DumpRewriteStream::kMaxStatementBytes, 4u << 20},
          ParallelDumpRewriteStream::Options{3, 40, DumpRewriteStream::kMaxStatementBytes, 4u << 20},
          ParallelDumpRewriteStream::Options{2, 1, DumpRewriteStream::kMaxStatementBytes, 50}}) {
        // Each run builds its stream inside the lambda, so a refusal thrown from write or finish
        // drops the partial output along with the stream.
        outputs.parallel.push_back(unlessUnreadable([&] {
            std::string out;
            ParallelDumpRewriteStream stream(
                kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); }, options);
            // Writes of 5 bytes split words such as sql_mode and NO_BACKSLASH_ESCAPES across
            // writes, so a switch must be found even when it arrives in pieces.
            for (std::size_t at = 0; at < dump.size(); at += 5) stream.write(std::string_view(dump).substr(at, 5));
            stream.finish();
            return out;
        }));
    }
    return outputs;
}

// In the header case, escapes are turned off inside a versioned comment next to another mode, and
// the footer's SET SQL_MODE=@OLD_SQL_MODE turns them back on, so "it\'s" after the footer reads as
// one value with an escaped quote.
TEST(DumpSqlModeTest, LiteralsAreReadAsTheDumpsSqlModeSays) {
    // The cases also cover a mode written in lower case inside a versioned comment, SET GLOBAL
    // leaving the session's escapes on, and a value whose expected text comes from
    // replaceURLInValue. That last one shows a value over several lines is rewritten exactly as
    // the same value on its own would be.
    struct Case {
        std::string name;
        std::string dump;
        std::string expected;
    };
    // A backslash before a quote reads as an escape or as a plain byte according to the mode in
    // force. With "C:\", the address after it is a value of its own only when backslash is plain.
    // With "it\'s", the row stays one value only when backslash escapes. Under SET STATEMENT, the
    // serialized quotes come out escaped, because the statement's text is read under the session's
    // mode, where escapes are on.
    const std::vector<Case> cases = {
        {"a backslash ends a path, not an escape",
         kNoEscapes + "INSERT INTO t VALUES ('C:\\dir\\','" + kOld + "/x');\n",
         kNoEscapes + "INSERT INTO t VALUES ('C:\\dir\\','" + kNew + "/x');\n"},
        {"the dump tool's header and footer switch it on and back",
         "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO,NO_BACKSLASH_ESCAPES' */;\n"
         "INSERT INTO t VALUES ('a\\','" +
             kOld +
             "\\n');\n"
             "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
             "INSERT INTO t VALUES ('it\\'s " +
             kOld + "\\\\');\n",
         "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO,NO_BACKSLASH_ESCAPES' */;\n"
         "INSERT INTO t VALUES ('a\\','" +
             kNew +
             "\\n');\n"
             "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
             "INSERT INTO t VALUES ('it\\'s " +
             kNew + "\\\\');\n"},
        {"a routine's own mode, saved and restored",
         "/*!50003 SET @saved_sql_mode = @@sql_mode */ ;\n/*!50003 SET sql_mode = 'no_backslash_escapes' */ ;\n"
         "INSERT INTO t VALUES ('\\'),('" +
             kOld +
             "');\n/*!50003 SET sql_mode = @saved_sql_mode */ ;\n"
             "INSERT INTO t VALUES ('\\'" +
             kOld + "');\n",
         "/*!50003 SET @saved_sql_mode = @@sql_mode */ ;\n/*!50003 SET sql_mode = 'no_backslash_escapes' */ ;\n"
         "INSERT INTO t VALUES ('\\'),('" +
             kNew +
             "');\n/*!50003 SET sql_mode = @saved_sql_mode */ ;\n"
             "INSERT INTO t VALUES ('\\'" +
             kNew + "');\n"},
        {"a quote written twice inside a serialized value",
         kNoEscapes + "INSERT INTO t VALUES ('a:2:{i:0;s:18:\"" + kOld + "\";i:1;s:5:\"it''s\\\";}');\n",
         kNoEscapes + "INSERT INTO t VALUES ('a:2:{i:0;s:23:\"" + kNew + "\";i:1;s:5:\"it''s\\\";}');\n"},
        {"raw line feeds inside a literal, rows on lines of their own",
         kNoEscapes + "INSERT INTO t VALUES\n('one\n(two) " + kOld + "\\\nINSERT INTO x VALUES (''" + kOld +
             "'');\n'),\n('" + kOld + "');\nSET sql_mode=DEFAULT;\nINSERT INTO t VALUES ('\\'" + kOld + "');\n",
         kNoEscapes + "INSERT INTO t VALUES\n('one\n(two) " + kNew + "\\\nINSERT INTO x VALUES (''" + kNew +
             "'');\n'),\n('" + kNew + "');\nSET sql_mode=DEFAULT;\nINSERT INTO t VALUES ('\\'" + kNew + "');\n"},
        {"a serialized value over several lines, rewritten whole with its length",
         kNoEscapes + "INSERT INTO t VALUES ('a:1:{i:0;s:22:\"a\nb " + kOld + "\";}');\n",
         kNoEscapes + "INSERT INTO t VALUES ('a:1:{i:0;s:27:\"a\nb " + kNew + "\";}');\n"},
        {"a value over several lines, rewritten as the single value it is",
         kNoEscapes + "INSERT INTO t VALUES ('\n a:1:{i:0;s:18:\"" + kOld + "\";}');\n",
         kNoEscapes + "INSERT INTO t VALUES ('" +
             SearchReplace::replaceURLInValue("\n a:1:{i:0;s:18:\"" + kOld + "\";}", kOld, kNew) + "');\n"},
        {"a serialized value over several lines without the address",
         kNoEscapes + "INSERT INTO t VALUES ('a:1:{i:0;s:3:\"a\nb\";}','" + kOld + "');\n",
         kNoEscapes + "INSERT INTO t VALUES ('a:1:{i:0;s:3:\"a\nb\";}','" + kNew + "');\n"},
        {"a switch after a comment, and one after a statement on the same line",
         "/* mode */ SET sql_mode='NO_BACKSLASH_ESCAPES'; -- from here on\nINSERT INTO t VALUES ('C:\\','" + kOld +
             "'); SET sql_mode=DEFAULT;\nINSERT INTO t VALUES ('it\\'s " + kOld + "');\n",
         "/* mode */ SET sql_mode='NO_BACKSLASH_ESCAPES'; -- from here on\nINSERT INTO t VALUES ('C:\\','" + kNew +
             "'); SET sql_mode=DEFAULT;\nINSERT INTO t VALUES ('it\\'s " + kNew + "');\n"},
        // A worker that takes the rows for statements refuses them; in the dump's order they are rows.
        {"rows that name the mode, after an INSERT line that ends in a comment",
         "INSERT INTO t VALUES -- the rows follow\n('sql_mode " + kOld + "'),\n('b');\n",
         "INSERT INTO t VALUES -- the rows follow\n('sql_mode " + kNew + "'),\n('b');\n"},
        // The client takes the quotes off the delimiter: the SET after the procedure is the dump's.
        {"a switch under a quoted delimiter, after a procedure",
         "CREATE TABLE t (v text, w text);\nDELIMITER '$$'\nCREATE PROCEDURE p() SELECT 1 $$\n"
         "SET sql_mode = 'NO_BACKSLASH_ESCAPES' $$\nDELIMITER ;\nINSERT INTO t VALUES ('a:1:{i:0;s:21:\"" +
             kOld + "/\\\\\";}','" + kOld + "/p');\n",
         "CREATE TABLE t (v text, w text);\nDELIMITER '$$'\nCREATE PROCEDURE p() SELECT 1 $$\n"
         "SET sql_mode = 'NO_BACKSLASH_ESCAPES' $$\nDELIMITER ;\nINSERT INTO t VALUES ('a:1:{i:0;s:26:\"" +
             kNew + "/\\\\\";}','" + kNew + "/p');\n"},
        {"switches under \\d and in a batch under $$",
         "\\d $$\nSELECT 1 $$ SET sql_mode = 'NO_BACKSLASH_ESCAPES'$$\n\\d;\nINSERT INTO t VALUES ('C:\\','" + kOld +
             "');\nDELIMITER $$\nINSERT INTO t VALUES (1)$$SET sql_mode=DEFAULT$$\nDELIMITER ;\n"
             "INSERT INTO t VALUES ('it\\'s " +
             kOld + "');\n",
         "\\d $$\nSELECT 1 $$ SET sql_mode = 'NO_BACKSLASH_ESCAPES'$$\n\\d;\nINSERT INTO t VALUES ('C:\\','" + kNew +
             "');\nDELIMITER $$\nINSERT INTO t VALUES (1)$$SET sql_mode=DEFAULT$$\nDELIMITER ;\n"
             "INSERT INTO t VALUES ('it\\'s " +
             kNew + "');\n"},
        // The server reads the text of SET STATEMENT's statement under the session's mode.
        {"an INSERT under SET STATEMENT, and the session's mode after it",
         "SET STATEMENT sql_mode='NO_BACKSLASH_ESCAPES' FOR INSERT INTO t VALUES ('a:1:{i:0;s:20:\"" + kOld +
             "/\\\\\";}','it\\'s');\nSET STATEMENT max_statement_time=10, sql_mode = 'NO_BACKSLASH_ESCAPES' FOR "
             "INSERT INTO t VALUES\n('" +
             kOld + "\\\\');\nINSERT INTO t VALUES ('it\\'s " + kOld + "');\n",
         "SET STATEMENT sql_mode='NO_BACKSLASH_ESCAPES' FOR INSERT INTO t VALUES ('a:1:{i:0;s:25:\\\"" + kNew +
             "/\\\\\\\";}','it\\'s');\nSET STATEMENT max_statement_time=10, sql_mode = 'NO_BACKSLASH_ESCAPES' FOR "
             "INSERT INTO t VALUES\n('" +
             kNew + "\\\\');\nINSERT INTO t VALUES ('it\\'s " + kNew + "');\n"},
        {"other modes keep backslash escapes",
         "SET SESSION sql_mode = 'ANSI,STRICT_TRANS_TABLES';\nSET GLOBAL sql_mode='NO_BACKSLASH_ESCAPES';\n"
         "INSERT INTO t VALUES ('it\\'s " +
             kOld + "');\n",
         "SET SESSION sql_mode = 'ANSI,STRICT_TRANS_TABLES';\nSET GLOBAL sql_mode='NO_BACKSLASH_ESCAPES';\n"
         "INSERT INTO t VALUES ('it\\'s " +
             kNew + "');\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outputs outputs = rewriteEveryWay(c.dump);
        // The one-shot rewrite and every parallel setup must give the expected bytes; a refusal
        // shows up as nullopt and fails.
        EXPECT_EQ(outputs.streamed, c.expected);
        for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, c.expected);
    }
}

TEST(DumpSqlModeTest, QuotingThatCannotBeReadForCertainIsRefused) {
    // The escape setting cannot be known from the text of these dumps. Some build the mode with
    // CONCAT or give it as a number. Some put a switch on a line with quoted text, or spread it
    // across lines with another statement. Some have the server run SQL from a string or a
    // prepared statement, and some use DELIMITER commands whose quotes or comments the client
    // reads its own way.
    const std::vector<std::string> dumps = {
        "SET sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "SET sql_mode = 2097152;\nINSERT INTO t VALUES ('" + kOld + "');\n",
        // The lines after a switch were read under the mode before it, and are quoted text.
        "SET sql_mode='NO_BACKSLASH_ESCAPES'; INSERT INTO t VALUES ('C:\\','" + kOld + "');\n",
        "INSERT INTO t VALUES ('" + kOld + "'); SET sql_mode='NO_BACKSLASH_ESCAPES'; SELECT 'C:\\';\n",
        // A switch that is not a statement of its own lines: it may go on, or go with one before.
        "SET @a = 1,\nsql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "SET sql_mode='NO_BACKSLASH_ESCAPES'\n, @a = 1;\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "CREATE TABLE x (a int)\nSET sql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('" + kOld + "');\n",
        // SQL text the server runs of its own may set the mode unseen, whatever it says.
        "EXECUTE IMMEDIATE 'SET sql_mode = ''NO_BACKSLASH_ESCAPES''';\nINSERT INTO t VALUES ('a:1:{i:0;s:21:\"" + kOld +
            "/\\\\\";}');\n",
        "PREPARE s FROM @text;\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "/*!50000 execute s */;\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "INSERT INTO t VALUES ('" + kOld + "'); EXECUTE s;\n",
        "EXECUTE\nIMMEDIATE @text;\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "SET STATEMENT max_statement_time = 1 FOR EXECUTE s;\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "SET STATEMENT max_statement_time = 1 FOR SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('" +
            kOld + "');\n",
        "DELIMITER ;;\nSELECT 1; PREPARE s FROM @text;;\nDELIMITER ;\nINSERT INTO t VALUES ('" + kOld + "');\n",
        // The client's DELIMITER command, read from its line's start, holds quoted text or a comment
        // that the client ends or never opens: where the statements after it end is not known.
        "\\d'_'\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "\\d -- it's\nINSERT INTO t VALUES ('" + kOld + "');\n",
        "DELIMITER ;; it's\nINSERT INTO t VALUES ('" + kOld + "');\n",
    };
    for (const std::string& dump : dumps) {
        SCOPED_TRACE(dump);
        const Outputs outputs = rewriteEveryWay(dump);
        // Every setup must refuse; neither the one-shot rewrite nor any parallel run may give
        // output.
        EXPECT_EQ(outputs.streamed, std::nullopt);
        for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, std::nullopt);
    }
    // The refusal is also a std::runtime_error, so a caller catching only that type still sees it.
    EXPECT_THROW(SearchReplace::replaceURLInSQL(dumps[0], kOld, kNew), std::runtime_error);
    // The words of a switch in the middle of a line, and of SQL text the dump runs of its own.
    const std::vector<std::pair<std::size_t, std::string>> words = {
        {2,
         "The database dump turns backslash escapes on or off (NO_BACKSLASH_ESCAPES) in the middle of a line that "
         "goes on with quoted text; its addresses cannot be rewritten safely."},
        {7,
         "The database dump has the database server run SQL text of its own (EXECUTE IMMEDIATE, PREPARE or EXECUTE) "
         "outside a stored routine, which may change how the rest of the dump reads; it cannot be read for certain, "
         "so it cannot be imported."},
        {15,
         "The database dump has a DELIMITER command whose quotes or comment marks the database client reads "
         "otherwise than the rest of the dump, so it is unknown where the statements after it end; it cannot be "
         "read safely."},
    };
    // The indexes pick one dump for each kind of refusal: 2 is the switch in the middle of a line,
    // 7 is EXECUTE IMMEDIATE, and 15 is the \d'_' command. The message is compared in full, so any
    // change in wording must also be made here.
    for (const auto& [dump, text] : words) {
        try {
            SearchReplace::replaceURLInSQL(dumps[dump], kOld, kNew);
            // ADD_FAILURE records the miss and lets the loop go on to the next dump.
            ADD_FAILURE() << dumps[dump] << " was not refused";
        } catch (const DumpQuotingUnreadable& error) {
            EXPECT_EQ(error.what(), text);
        }
    }
}

// A SET in the body of a routine runs when the routine runs: the text after it reads in the
// mode before it, however the dump is cut, and a SET after the routine is followed again.
TEST(DumpSqlModeTest, ASetInARoutinesBodyLeavesTheModeAsItWas) {
    // After each routine comes a row that reads correctly only with escapes on, then a switch off,
    // a row that reads correctly only with backslash plain, and a switch back to the default.
    const auto withAddress = [](const std::string& address) {
        return "INSERT INTO t VALUES ('it\\'s " + address + "');\n" + kNoEscapes + "INSERT INTO t VALUES ('C:\\','" +
               address + "');\nSET sql_mode=DEFAULT;\n";
    };
    // A SET inside these routines' bodies must not change how the text after the routine is read.
    for (const test::RoutineDump& routine : test::routineDumps()) {
        SCOPED_TRACE(routine.name);
        // Twice, so that the second is read in whatever state the first left.
        const std::string dump = routine.dump + withAddress(kOld) + routine.dump + withAddress(kOld);
        const std::string expected = routine.dump + withAddress(kNew) + routine.dump + withAddress(kNew);
        const Outputs outputs = rewriteEveryWay(dump);
        EXPECT_EQ(outputs.streamed, expected);
        for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, expected);
    }
}

// Text over several lines inside a routine whose body sets the mode: a line that runs on is
// read once, as one thread reads it, and the mode after the routine is the dump's, however
// the dump is cut. "{A}" stands for the address.
TEST(DumpSqlModeTest, TextOverLinesInARoutineReadsAsOneThreadDoes) {
    // An empty rewritten means the routine text itself is expected back with only the address
    // filled in. Raw line feeds in a routine's SELECT or SET text are not INSERT values and stay
    // raw.
    struct Case {
        std::string name;
        std::string routine;
        std::string rewritten;  // its raw line feeds in values written as the dump tool escapes them
    };
    // In the first case, the body's INSERT is read with escapes on despite the SET before it, so
    // its raw line feeds become \n, and the ";;" and "END ;;" inside its text end nothing. In the
    // third case, the delimiter and END inside the RETURN string end nothing, and only the INSERT
    // after the routine has its line feed escaped.
    const std::vector<Case> cases = {
        {"a value over lines in the body's INSERT, after its SET",
         "DELIMITER ;;\nCREATE PROCEDURE p()\nBEGIN\nSET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
         "INSERT INTO t VALUES ('it\\'s\n{A}\nC:\\\\', 'x;;\nEND ;;\nSET sql_mode = 1');\nEND ;;\nDELIMITER ;\n",
         "DELIMITER ;;\nCREATE PROCEDURE p()\nBEGIN\nSET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
         "INSERT INTO t VALUES ('it\\'s\\n{A}\\nC:\\\\', 'x;;\\nEND ;;\\nSET sql_mode = 1');\nEND ;;\nDELIMITER ;\n"},
        {"a routine that opens on a line running on into its SET, and a switch after it",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 'a\nb'; SET sql_mode = 'NO_BACKSLASH_ESCAPES'; END ;;\n"
         "SET sql_mode = 'NO_BACKSLASH_ESCAPES';;\nINSERT INTO t VALUES ('C:\\', '{A}');;\nSET sql_mode = DEFAULT;;\n"
         "DELIMITER ;\n",
         ""},
        {"a routine's end and the delimiter inside text over lines",
         "DELIMITER $$\nCREATE FUNCTION f() RETURNS TEXT\nBEGIN\n  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
         "  RETURN 'END $$\n; END';\nEND $$\nINSERT INTO t VALUES ('it\\'s\n{A}')$$\nDELIMITER ;\n",
         "DELIMITER $$\nCREATE FUNCTION f() RETURNS TEXT\nBEGIN\n  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
         "  RETURN 'END $$\n; END';\nEND $$\nINSERT INTO t VALUES ('it\\'s\\n{A}')$$\nDELIMITER ;\n"},
        {"a body of one statement over lines under the usual delimiter",
         "CREATE TRIGGER t2 BEFORE UPDATE ON a FOR EACH ROW\nSET NEW.v = 'it''s\n; SET sql_mode = 1';\n", ""},
    };
    // The text after the routine: a value over lines read with backslash escapes, then a
    // switch of the mode that is followed.
    const auto filled = [](std::string text, const std::string& address, std::string_view lineFeed) {
        // Searching again from past the inserted address replaces each {A} once, from left to
        // right.
        for (std::size_t at = text.find("{A}"); at != std::string::npos; at = text.find("{A}", at + address.size())) {
            text.replace(at, 3, address);
        }
        // lineFeed is a raw line feed in the input and the two characters \n in the expected
        // output, matching how a value's line feed is rewritten while escapes are on.
        return text + "INSERT INTO t VALUES ('it\\'s" + std::string(lineFeed) + address + "');\n" + kNoEscapes +
               "INSERT INTO t VALUES ('C:\\','" + address + "');\nSET sql_mode=DEFAULT;\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& rewritten = c.rewritten.empty() ? c.routine : c.rewritten;
        // Twice, so that the second is read in whatever state the first left.
        const std::string dump = filled(c.routine, kOld, "\n") + filled(c.routine, kOld, "\n");
        const std::string expected = filled(rewritten, kNew, "\\n") + filled(rewritten, kNew, "\\n");
        const Outputs outputs = rewriteEveryWay(dump);
        EXPECT_EQ(outputs.streamed, expected);
        for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, expected);
    }
}

// Many blocks after a switch, each guessed by a worker before the switch is placed.
TEST(DumpSqlModeTest, ParallelRewriteFollowsASwitchFarIntoTheDump) {
    // The first row has an escaped quote that reads correctly with escapes on. Then come two
    // halves of 300 rows each, one after a switch to escapes off and one after a switch to an
    // empty mode.
    std::string dump = "INSERT INTO t VALUES ('it\\'s " + kOld + "');\n";
    std::string expected = "INSERT INTO t VALUES ('it\\'s " + kNew + "');\n";
    for (const std::string_view mode : {"'NO_BACKSLASH_ESCAPES'", "''"}) {
        dump += "SET sql_mode=" + std::string(mode) + ";\n";
        expected += "SET sql_mode=" + std::string(mode) + ";\n";
        for (int row = 0; row < 300; ++row) {
            // Even rows hold a path ending in a backslash; odd rows hold a raw line feed and then
            // a backslash. Under escapes off, both read as plain bytes.
            const std::string path = row % 2 == 0 ? "C:\\d\\" : "a\n\\b";
            dump += "INSERT INTO t VALUES ('" + path + "','" + kOld + "/" + std::to_string(row) + "');\n";
            expected += "INSERT INTO t VALUES ('" + path + "','" + kNew + "/" + std::to_string(row) + "');\n";
        }
    }
    // The second half reads backslashes as escapes again: its paths were written for the first.
    const std::string streamed = SearchReplace::replaceURLInSQL(dump, kOld, kNew);
    EXPECT_EQ(streamed.substr(0, streamed.find("SET sql_mode='';")),
              expected.substr(0, expected.find("SET sql_mode='';")));
    // Many blocks after each switch are taken by workers before the switch is placed, yet every
    // parallel setup must match the one-shot bytes in both halves.
    const Outputs outputs = rewriteEveryWay(dump);
    EXPECT_EQ(outputs.streamed, streamed);
    for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, streamed);
}

// With only NO_AUTO_VALUE_ON_ZERO set, escapes stay on, so the doubled backslashes and the \n
// escape pass through and only the address changes.
TEST(DumpSqlModeTest, DumpsWithoutTheModeComeOutAsBefore) {
    const std::string dump =
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
        "INSERT INTO t VALUES ('C:\\\\dir\\\\','it\\'s " +
        kOld +
        "\\n');\n"
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n";
    const std::string expected =
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
        "INSERT INTO t VALUES ('C:\\\\dir\\\\','it\\'s " +
        kNew +
        "\\n');\n"
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n";
    const Outputs outputs = rewriteEveryWay(dump);
    EXPECT_EQ(outputs.streamed, expected);
    for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, expected);
}

// The rewrite of a dump for a server known by its version, on every core.
std::optional<std::string> rewrittenFor(const std::string& dump, std::optional<SqlServerVersion> server) {
    // Three workers, one-byte blocks and 5-byte writes. Only server is set beyond the four given
    // fields, so versioned comments are judged against that version or, when there is none,
    // refused wherever the outcome depends on it.
    return unlessUnreadable([&] {
        std::string out;
        ParallelDumpRewriteStream::Options options{3, 1, DumpRewriteStream::kMaxStatementBytes, 4u << 20};
        options.server = server;
        ParallelDumpRewriteStream stream(
            kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); }, options);
        for (std::size_t at = 0; at < dump.size(); at += 5) stream.write(std::string_view(dump).substr(at, 5));
        stream.finish();
        return out;
    });
}

// A SET in a versioned comment counts where the server runs it; where that is not known the
// dump is refused. "{A}" stands for the address.
TEST(DumpSqlModeTest, AVersionedSwitchCountsWhereTheServerRunsIt) {
    const SqlServerVersion mariaDb{true, 101106};
    const SqlServerVersion mySql{false, 80036};
    // escaped holds a row that reads correctly only with escapes on, and plain a row that reads
    // correctly only with them off. Each case's rows name which reading the server gets.
    const std::string escaped = "INSERT INTO t VALUES ('it\\'s {A}');\n";
    const std::string plain = "INSERT INTO t VALUES ('C:\\','{A}');\n";
    const auto filled = [](std::string text, const std::string& address) {
        text.replace(text.find("{A}"), 3, address);
        return text;
    };
    struct Case {
        std::string name;
        std::string switchLine;
        std::optional<SqlServerVersion> server;
        std::optional<std::string> rows;  // none: refused
    };
    const std::vector<Case> cases = {
        {"MariaDB skips MySQL's numbers", "/*!99999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", mariaDb, escaped},
        {"MySQL skips higher numbers", "/*!99999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", mySql, escaped},
        {"MySQL runs its own", "/*!80000 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", mySql, plain},
        {"MariaDB runs its own", "/*M!100000 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", mariaDb, plain},
        {"MySQL skips MariaDB's", "/*M!100000 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", mySql, escaped},
        {"MariaDB skips a higher number of its own", "/*M!999999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", mariaDb,
         escaped},
        {"every server runs the dump tools' own", "/*!40101 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", {}, plain},
        {"an unknown server may skip it", "/*!99999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", {}, {}},
        {"an unknown server may run MariaDB's", "/*M!999999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", {}, {}},
        {"part of the SET in a comment of its own",
         "SET @a = 1 /*!99999 , sql_mode='NO_BACKSLASH_ESCAPES' */;\n",
         mariaDb,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused cases still build their dump from escaped rows, so the input has the same shape
        // and only the expected result is nullopt.
        const std::string dump = c.switchLine + filled(c.rows.value_or(escaped), kOld);
        const std::optional<std::string> expected =
            c.rows ? std::optional<std::string>(c.switchLine + filled(*c.rows, kNew)) : std::nullopt;
        EXPECT_EQ(rewrittenFor(dump, c.server), expected);
        // With no server given, the one-shot rewrite must reach the same answer, refusals
        // included.
        if (!c.server) EXPECT_EQ(rewriteEveryWay(dump).streamed, expected);
    }
    try {
        SearchReplace::replaceURLInSQL(cases[7].switchLine, kOld, kNew);
        ADD_FAILURE() << "a switch the server may skip was followed";
    } catch (const DumpQuotingUnreadable& error) {
        EXPECT_EQ(error.reason(), DumpQuotingUnreadable::Reason::modeInVersionedComment);
        EXPECT_STREQ(error.what(),
                     "The database dump sets its SQL mode inside a versioned comment (/*!...*/ or /*M!...*/) that the "
                     "database server may or may not run, so it is unknown whether a backslash in its text escapes "
                     "the next character; it cannot be read safely.");
    }
}

}  // namespace
}  // namespace qvrn
