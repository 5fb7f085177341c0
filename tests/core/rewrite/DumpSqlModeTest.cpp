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

const std::string kOld = "http://old.example";  // 18 bytes
const std::string kNew = "https://new.example.org";  // 23 bytes
const std::string kNoEscapes = "SET sql_mode='NO_BACKSLASH_ESCAPES';\n";

// Every way the rewrite reads a dump, as the bytes it gives or nothing when it refuses.
struct Outputs {
    std::optional<std::string> streamed;
    std::vector<std::optional<std::string>> parallel;
};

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
        outputs.parallel.push_back(unlessUnreadable([&] {
            std::string out;
            ParallelDumpRewriteStream stream(
                kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); }, options);
            for (std::size_t at = 0; at < dump.size(); at += 5) stream.write(std::string_view(dump).substr(at, 5));
            stream.finish();
            return out;
        }));
    }
    return outputs;
}

TEST(DumpSqlModeTest, LiteralsAreReadAsTheDumpsSqlModeSays) {
    struct Case {
        std::string name;
        std::string dump;
        std::string expected;
    };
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
        EXPECT_EQ(outputs.streamed, c.expected);
        for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, c.expected);
    }
}

TEST(DumpSqlModeTest, QuotingThatCannotBeReadForCertainIsRefused) {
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
    };
    for (const std::string& dump : dumps) {
        SCOPED_TRACE(dump);
        const Outputs outputs = rewriteEveryWay(dump);
        EXPECT_EQ(outputs.streamed, std::nullopt);
        for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, std::nullopt);
    }
    EXPECT_THROW(SearchReplace::replaceURLInSQL(dumps[0], kOld, kNew), std::runtime_error);
    try {
        SearchReplace::replaceURLInSQL(dumps[2], kOld, kNew);
        ADD_FAILURE() << "a switch in the middle of a line was not refused";
    } catch (const DumpQuotingUnreadable& error) {
        EXPECT_STREQ(error.what(),
                     "The database dump turns backslash escapes on or off (NO_BACKSLASH_ESCAPES) in the middle of a "
                     "line that goes on with quoted text; its addresses cannot be rewritten safely.");
    }
}

// A SET in the body of a routine runs when the routine runs: the text after it reads in the
// mode before it, however the dump is cut, and a SET after the routine is followed again.
TEST(DumpSqlModeTest, ASetInARoutinesBodyLeavesTheModeAsItWas) {
    const auto withAddress = [](const std::string& address) {
        return "INSERT INTO t VALUES ('it\\'s " + address + "');\n" + kNoEscapes + "INSERT INTO t VALUES ('C:\\','" +
               address + "');\nSET sql_mode=DEFAULT;\n";
    };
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

// Many blocks after a switch, each guessed by a worker before the switch is placed.
TEST(DumpSqlModeTest, ParallelRewriteFollowsASwitchFarIntoTheDump) {
    std::string dump = "INSERT INTO t VALUES ('it\\'s " + kOld + "');\n";
    std::string expected = "INSERT INTO t VALUES ('it\\'s " + kNew + "');\n";
    for (const std::string_view mode : {"'NO_BACKSLASH_ESCAPES'", "''"}) {
        dump += "SET sql_mode=" + std::string(mode) + ";\n";
        expected += "SET sql_mode=" + std::string(mode) + ";\n";
        for (int row = 0; row < 300; ++row) {
            const std::string path = row % 2 == 0 ? "C:\\d\\" : "a\n\\b";
            dump += "INSERT INTO t VALUES ('" + path + "','" + kOld + "/" + std::to_string(row) + "');\n";
            expected += "INSERT INTO t VALUES ('" + path + "','" + kNew + "/" + std::to_string(row) + "');\n";
        }
    }
    // The second half reads backslashes as escapes again: its paths were written for the first.
    const std::string streamed = SearchReplace::replaceURLInSQL(dump, kOld, kNew);
    EXPECT_EQ(streamed.substr(0, streamed.find("SET sql_mode='';")),
              expected.substr(0, expected.find("SET sql_mode='';")));
    const Outputs outputs = rewriteEveryWay(dump);
    EXPECT_EQ(outputs.streamed, streamed);
    for (const auto& parallel : outputs.parallel) EXPECT_EQ(parallel, streamed);
}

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

}  // namespace
}  // namespace qvrn
