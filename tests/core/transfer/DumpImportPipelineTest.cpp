#include "transfer/DumpImportPipeline.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/TempFiles.h"
#include "rewrite/ParallelDumpRewriteStream.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/Site.h"
#include "sqldump/DumpQuotingUnreadable.h"
#include "support/ModeAndDelimiterDump.h"
#include "support/SiteDatabaseTest.h"
#include "support/TestEnvironment.h"
#include "sync/SyncProgress.h"
#include "transfer/SiteDatabaseLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::TestEnvironment;

const std::string kRemote = "https://remote.example";
const std::string kOld =
    "CREATE TABLE wp_posts (ID int PRIMARY KEY, title text);\nINSERT INTO wp_posts VALUES (1,'old');\n";
const std::string kHead =
    "DROP TABLE IF EXISTS `wp_posts`;\n"
    "CREATE TABLE `wp_posts` (`ID` int NOT NULL, `title` text, PRIMARY KEY (`ID`));\n";

// The bytes after which the parallel rewrite ends a block: the line that takes a block
// past its size ends it.
const std::size_t kBlockBytes = ParallelDumpRewriteStream::Options{}.blockBytes;

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// Rows of the dump up to exactly `size` bytes, the last line a comment that fills the rest.
void padTo(std::string& dump, std::size_t size) {
    const auto row = [&] {
        return "INSERT INTO `wp_posts` VALUES (" + std::to_string(100000 + lineCount(dump)) + ",'" +
               std::string(200, 'r') + " " + kRemote + "/p');\n";
    };
    while (dump.size() + row().size() + 8 < size) dump += row();
    dump += "-- " + std::string(size - dump.size() - 4, 'x') + "\n";
}

class DumpImportPipelineTest : public test::SiteDatabaseTest {
protected:
    DumpImportPipelineTest() { sql(kOld); }

    // Imports `dump` with the remote address moved to the site's and `then` after it.
    void import(const std::string& dump, std::function<DumpImportPipeline::Stage(DumpImportPipeline::Sink)> then = {},
                std::function<void()> rewritten = {}) {
        writeFileAtomically(env.root() / "dump.sql", dump);
        const DumpImportPipeline pipeline(docker, progress, {"qvrn-pipeline-test-", "Importing...", {}}, {});
        const SiteDatabaseLock lock(site, SiteDatabaseLock::Work::pull);
        pipeline.import(lock, site, env.root() / "dump.sql", {{{kRemote, site.localURL()}}, std::move(then)},
                        std::move(rewritten));
    }

    // What an import ends with: "imported", or the refusal's case and words.
    std::string outcome(const std::string& dump,
                        std::function<DumpImportPipeline::Stage(DumpImportPipeline::Sink)> then = {},
                        std::function<void()> rewritten = {}) {
        try {
            import(dump, std::move(then), std::move(rewritten));
        } catch (const DockerError& error) {
            const std::string kind = error.errorCase() == DockerError::Case::clientCommandInSQL ? "client command: "
                                     : error.errorCase() == DockerError::Case::importRefused    ? "refused: "
                                                                                                : "failed: ";
            return kind + error.output().substr(0, error.output().find('\n'));
        }
        return "imported";
    }
};

// A stage that passes the addresses' output on and ends it with `tail`, as a rewrite may
// add statements the dump did not hold.
std::function<DumpImportPipeline::Stage(DumpImportPipeline::Sink)> endingWith(std::string tail) {
    return [tail = std::move(tail)](DumpImportPipeline::Sink output) {
        return DumpImportPipeline::Stage{output, [output, tail] { output(tail); }};
    };
}

// A stage that leaves out every line starting with `prefix`.
std::function<DumpImportPipeline::Stage(DumpImportPipeline::Sink)> without(std::string prefix) {
    return [prefix = std::move(prefix)](DumpImportPipeline::Sink output) {
        auto rest = std::make_shared<std::string>();
        const auto lines = [output, rest, prefix](bool last) {
            std::size_t start = 0;
            for (std::size_t end; (end = rest->find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = rest->substr(start, end + 1 - start);
                if (!line.starts_with(prefix)) output(line);
            }
            rest->erase(0, start);
            if (last && !rest->starts_with(prefix)) output(*rest);
        };
        return DumpImportPipeline::Stage{[rest, lines](std::string_view bytes) {
                                             rest->append(bytes);
                                             lines(false);
                                         },
                                         [lines] { lines(true); }};
    };
}

// What the import refuses is read from the bytes the rewrite wrote, the bytes the client
// gets: what a rewrite adds counts, what it takes out does not, and the site's own database
// is known by the name the server gives it.
TEST_F(DumpImportPipelineTest, TheRewrittenBytesAreWhatIsRefusedOrImported) {
    const fs::path marker = env.root() / "ran";
    const std::string dump = kHead + "INSERT INTO `wp_posts` VALUES (1,'" + kRemote + "/new');\n";
    const std::size_t lines = lineCount(dump);
    struct Case {
        const char* name;
        std::string dump;
        std::function<DumpImportPipeline::Stage(DumpImportPipeline::Sink)> then;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"a client command the rewrite adds", dump, endingWith("\\! touch " + marker.string() + "\n"),
         "client command: line " + std::to_string(lines + 1) + ": \\!"},
        {"another database the rewrite adds", dump, endingWith("INSERT INTO `qvrn_elsewhere`.`t` VALUES (1);\n"),
         "refused: The dump names another database (line " + std::to_string(lines + 1) +
             ": INSERT INTO `qvrn_elsewhere`.`t`): it cannot be imported whole."},
        {"the command first on the same line", dump, endingWith("\\! touch " + marker.string() + "; USE other;\n"),
         "client command: line " + std::to_string(lines + 1) + ": \\!"},
        {"a client command the rewrite takes out", dump + "\\! touch " + marker.string() + "\n", without("\\!"),
         "imported"},
        {"the site's own database the rewrite adds", dump, endingWith("USE `" + database + "`;\n"), "imported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.dump, c.then), c.outcome);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(sql("SELECT title FROM wp_posts"), c.outcome == "imported" ? "http://localhost:8080/new\n" : "old\n");
        sql("DROP TABLE IF EXISTS wp_posts;\n" + kOld);
    }
}

// The rewrite hands its output on block by block, and a block that a quoted value runs out
// of is rewritten again with the next: statements cut at the blocks' ends are read whole,
// and a client command written inside a value spanning them is no command. Lines are those
// of the rewritten dump, which writes the line feeds of a value as "\n": on one line.
TEST_F(DumpImportPipelineTest, StatementsCutAtTheRewritesBlocksAreReadWhole) {
    struct Case {
        const char* name;
        std::string before;  // its line ends the first block
        std::string after;
        std::string refusal;  // "" when imported
        std::size_t linesOn = 0;  // the refused line, counted from the line `before` ends
    };
    const std::string value = "\\! not a command\n');\n";
    const std::vector<Case> cases = {
        {"another database", "INSERT INTO\n", "`qvrn_elsewhere`.t VALUES (1);\n",
         "refused: The dump names another database (line {line}: INSERT INTO `qvrn_elsewhere`.t): it cannot be "
         "imported whole.",
         1},
        {"a command after a value without the address", "INSERT INTO `wp_posts` VALUES (9,'a\n",
         value + "\\! touch x\n", "client command: line {line}: \\!", 1},
        {"a command after a value with the address", "INSERT INTO `wp_posts` VALUES (9,'" + kRemote + "/a\n",
         value + "\\! touch x\n", "client command: line {line}: \\!", 1},
        {"a value without the address", "INSERT INTO `wp_posts` VALUES (9,'a\n", value, ""},
        {"a value with the address", "INSERT INTO `wp_posts` VALUES (9,'" + kRemote + "/a\n", value, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dump = kHead;
        padTo(dump, kBlockBytes - 2);
        dump += c.before;
        const std::size_t line = lineCount(dump);
        dump += c.after;
        padTo(dump, dump.size() + kBlockBytes);
        std::string expected = c.refusal.empty() ? "imported" : c.refusal;
        if (const std::size_t at = expected.find("{line}"); at != std::string::npos) {
            expected.replace(at, 6, std::to_string(line + c.linesOn));
        }

        EXPECT_EQ(outcome(dump), expected);
        if (c.refusal.empty()) {
            EXPECT_EQ(sql("SELECT COUNT(*) FROM wp_posts WHERE ID = 9 AND title LIKE '%! not a command%'"), "1\n");
        } else {
            EXPECT_EQ(sql("SELECT title FROM wp_posts"), "old\n");
        }
        sql("DROP TABLE IF EXISTS wp_posts;\n" + kOld);
    }
}

// Once written, the rewritten file goes to the client without being read again: what the
// rewrite's reading found decides. Changed behind its back (nothing but this process can
// write there), the file still cannot reach past the import's database: the server refuses.
TEST_F(DumpImportPipelineTest, TheRewrittenFileIsNotReadAgain) {
    const std::string dump = kHead + "INSERT INTO `wp_posts` VALUES (1,'" + kRemote + "/new');\n";
    const std::string other = "USE qvrn_elsewhere;\n";
    const auto changeTheFile = [&] {
        for (const auto& entry : fs::directory_iterator(privateTempFolder())) {
            if (!entry.path().filename().string().starts_with("qvrn-pipeline-test-")) continue;
            std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
            file.write(other.data(), static_cast<std::streamsize>(other.size()));
        }
    };
    try {
        import(dump, {}, changeTheFile);
        ADD_FAILURE() << "imported";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        EXPECT_NE(error.output().find("ERROR 1044"), std::string::npos) << error.output();
        EXPECT_NE(error.output().find("qvrn_elsewhere"), std::string::npos) << error.output();
        EXPECT_EQ(error.output().find("names another database"), std::string::npos) << error.output();
    }
    EXPECT_EQ(sql("SELECT title FROM wp_posts"), "old\n");
}

TEST_F(DumpImportPipelineTest, DefinerClausesLeftOutAreCountedFromTheRewrite) {
    import(kHead + "INSERT INTO `wp_posts` VALUES (1,'" + kRemote + "/new');\n" +
           "/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */\n"
           "/*!50001 VIEW `wp_titles` AS SELECT `title` FROM `wp_posts` */;\n");
    const auto lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Left out the dump's 1 DEFINER clauses: its triggers, views, routines and events are created "
                        "as the site's account."),
              lines.end())
        << testing::PrintToString(lines);
    EXPECT_EQ(sql("SELECT title FROM wp_titles"), "http://localhost:8080/new\n");
}

// A view whose table is gone stopped the dump tool at the copy taken first, and so every
// import: the copy holds everything else, says what it leaves out, and the import goes on.
TEST_F(DumpImportPipelineTest, AViewTheServerCannotReadIsLeftOutOfTheCopyAndTheImportGoesOn) {
    sql("CREATE TABLE wp_gone (x int);\nCREATE VIEW v_broken AS SELECT x FROM wp_gone;\n"
        "CREATE VIEW v_titles AS SELECT title FROM wp_posts;\nDROP TABLE wp_gone;\n");

    import(kHead + "INSERT INTO `wp_posts` VALUES (2,'new');\n");

    EXPECT_EQ(sql("SELECT title FROM v_titles"), "new\n");
    const auto lines = log();
    const std::string lack =
        "The copy of the local database leaves out the view v_broken, which the server cannot read: View '";
    EXPECT_EQ(std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(lack); }), 1)
        << testing::PrintToString(lines);
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(site.path())) {
        if (entry.path().filename().string().starts_with("qvrn-database-backup-")) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy = readFile(copies[0]);
    EXPECT_NE(copy.find("(1,'old')"), std::string::npos);
    EXPECT_NE(copy.find("VIEW `v_titles`"), std::string::npos);
    EXPECT_EQ(copy.find("v_broken"), std::string::npos);
}

// The rewrite and the filter in front of the client read the client's delimiter as the client
// does and the dump's mode as the server runs it, or refuse it in words.
TEST_F(DumpImportPipelineTest, ValuesGoInAsTheServerReadsTheDumpsModeAndDelimiter) {
    const test::ModeAndDelimiterDump made = test::modeAndDelimiterDump(kRemote, site.localURL(), database);
    EXPECT_EQ(outcome(made.dump), "imported");
    EXPECT_EQ(sql("SELECT k, v, w FROM mode_rows ORDER BY k"), made.rows);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM definer_rows WHERE definer LIKE '%@%'"), "1\n");
    const std::vector<std::pair<std::string, DumpQuotingUnreadable::Reason>> refused = {
        // The rewrite, made before the server is asked anything, cannot tell whether it runs this.
        {"/*!99999 SET sql_mode = 'NO_BACKSLASH_ESCAPES' */;\n", DumpQuotingUnreadable::Reason::modeInVersionedComment},
        {"EXECUTE IMMEDIATE 'SET sql_mode = ''NO_BACKSLASH_ESCAPES''';\n", DumpQuotingUnreadable::Reason::runsOwnText},
        // The client ends "\d" after "'_", and the last quote opens text.
        {"\\d'_'\n", DumpQuotingUnreadable::Reason::delimiterCommandUnreadable},
    };
    for (const auto& [start, reason] : refused) {
        SCOPED_TRACE(start);
        try {
            import(start + made.dump);
            ADD_FAILURE() << "imported";
        } catch (const DumpQuotingUnreadable& error) {
            EXPECT_EQ(error.reason(), reason);
        }
    }
}

}  // namespace
}  // namespace qvrn
