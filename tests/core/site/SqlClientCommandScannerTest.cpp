#include "site/SqlClientCommandScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvrn {
namespace {

std::optional<SqlClientCommandScanner::Finding> scan(const std::string& text, std::size_t piece = 0) {
    SqlClientCommandScanner scanner;
    if (piece == 0) {
        scanner.feed(text);
    } else {
        for (std::size_t at = 0; at < text.size(); at += piece) scanner.feed(std::string_view(text).substr(at, piece));
    }
    return scanner.finish();
}

TEST(SqlClientCommandScanner, FindsWhatTheClientWouldRunItself) {
    struct Case {
        std::string sql;
        std::size_t line;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"\\! id\n", 1, "\\!"},
        {"SELECT 1;\n\\! id\n", 2, "\\!"},
        {"SELECT 1; \\! id\n", 1, "\\!"},
        {"SELECT 1 \\! id;\n", 1, "\\!"},
        {"\\. /etc/passwd\n", 1, "\\."},
        {"\\T /tmp/out\n", 1, "\\T"},
        {"\\P sh -c id\n", 1, "\\P"},
        {"\\e\n", 1, "\\e"},
        {"system id\n", 1, "system"},
        {"  SYSTEM id", 1, "SYSTEM"},
        {"INSERT INTO t VALUES (1);\nsource /etc/passwd\n", 2, "source"},
        {"tee /tmp/x\n", 1, "tee"},
        {"pager sh -c id\n", 1, "pager"},
        {"system;\n", 1, "system"},
        // A comment alone leaves no statement open.
        {"/* note */\nsystem id\n", 2, "system"},
        {"-- note\nsystem id\n", 2, "system"},
        {"# note\nsystem id\n", 2, "system"},
        // "1--1" is arithmetic, not a comment: the statement ends at the ";".
        {"SELECT 1--1;\nsystem id\n", 2, "system"},
        // Without backslash escapes 'a\' is a whole string.
        {"SET sql_mode='NO_BACKSLASH_ESCAPES';\nSELECT 'a\\'; \\! id\n", 2, "\\!"},
        // With them, the string goes on past \'.
        {"SELECT 'it\\'s'; \\! id\n", 1, "\\!"},
        {"DELIMITER ;;\nCREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW SET @a = 1;;\nsystem id\n", 3, "system"},
        {"DELIMITER $$\nSELECT 1$$\nsystem id\n", 3, "system"},
        // The client looks for its commands at the start of every statement, not only of a line.
        {"SELECT 1;system id;\n", 1, "system"},
        {";system id;\n", 1, "system"},
        {"/* x */ system id;\n", 1, "system"},
        {"SELECT 1;\n/* x */\n  tee /tmp/x;\n", 3, "tee"},
        // \g sends the statement and \c drops it: the next line starts a new one.
        {"SELECT 1 \\g\nsystem id\n", 2, "system"},
        {"SELECT \\c\nsystem id\n", 2, "system"},
        {"SELECT 1 \\G system id;\n", 1, "system"},
        // \d and DELIMITER as the client reads them: 15 characters at most, quotes allowed.
        {"\\d //\nSELECT 1//system id//\n", 2, "system"},
        {"DELIMITER 0123456789abcdefXYZ\nSELECT 1 0123456789abcdesystem id 0123456789abcde\n", 2, "system"},
        {"DELIMITER 'X Y'\nSELECT 1 X Ysystem id X Y\n", 2, "system"},
        {"DELIMITER `a;`\nSELECT 1a;system id a;\n", 2, "system"},
        {"SELECT 1;DELIMITER //;\nSELECT 1//system id//\n", 2, "system"},
        // Inside backticks a backslash is an ordinary character.
        {"SELECT `a\\`, '\\'' \\! id\n;\n", 1, "\\!"},
        // Versioned comments are code to the client.
        {"/*!40101 \\! id */;\n", 1, "\\!"},
        // Deep into a long statement, where the reading skips ahead.
        {"SELECT '" + std::string(300, 'a') + "' \\! id\n", 1, "\\!"},
        {"SELECT '" + std::string(300, 'a') + "\\' \\! x' \\! id\n", 1, "\\!"},
        {"DELIMITER $$\nSELECT '" + std::string(300, 'a') + "'$$system id$$\n", 2, "system"},
        {"SELECT `" + std::string(300, 'a') + "\\`, '\\'' \\! id\n;\n", 1, "\\!"},
        {"SELECT 1 " + std::string(300, 'a') + " /*!40101 \\! id */;\n", 1, "\\!"},
        // Words the client runs whole when they open a line.
        {"exit\n", 1, "exit"},
        {"use other\n", 1, "use"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {0, 1, 3}) {
            auto finding = scan(c.sql, piece);
            ASSERT_TRUE(finding) << c.sql << " in pieces of " << piece;
            EXPECT_EQ(finding->line, c.line) << c.sql;
            EXPECT_EQ(finding->command, c.command) << c.sql;
        }
    }
}

// Once a dump turns backslash escapes off, 'C:\' is a whole string and what follows it
// is code: every form of a named command at a statement's start counts there too.
TEST(SqlClientCommandScanner, FindsNamedCommandsAtStatementStartsWithoutBackslashEscapes) {
    struct Case {
        std::string form;
        std::string sql;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"after the delimiter", "SELECT 'C:\\'; system id;\n", "system"},
        {"at the end of the input", "SELECT 'C:\\'; source /etc/passwd", "source"},
        {"after \\g", "SELECT 'C:\\' \\g system id;\n", "system"},
        {"after a comment", "SELECT 'C:\\'; /* x */ source /etc/passwd;\n", "source"},
    };
    for (const std::string switchOn :
         {"SET sql_mode='NO_BACKSLASH_ESCAPES';\n",
          "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_BACKSLASH_ESCAPES' */;\n"}) {
        for (const Case& c : cases) {
            for (std::size_t piece : {0, 1, 3}) {
                const auto finding = scan(switchOn + c.sql, piece);
                ASSERT_TRUE(finding) << c.form << " in pieces of " << piece;
                EXPECT_EQ(finding->line, 2u) << c.form;
                EXPECT_EQ(finding->command, c.command) << c.form;
            }
        }
    }
}

TEST(SqlClientCommandScanner, LeavesOrdinaryDumpsAlone) {
    const std::vector<std::string> dumps = {
        "INSERT INTO t VALUES ('\\\\! not a command','C:\\\\Program Files\\\\.x','\\\\T');\n",
        "INSERT INTO t VALUES ('it''s \\! inside'),(\"\\P\");\n",
        "CREATE TABLE t (\n  system varchar(10),\n  source int,\n  tee int\n);\n",
        "INSERT INTO t VALUES\n('a'),\n('system id');\n",
        "SELECT `weird\\!name` FROM t;\n",
        "/*!40101 SET NAMES utf8mb4 */;\n-- Dump completed\n",
        "INSERT INTO t VALUES ('multi\nline\nsystem id\n');\n",
        "SELECT 1;\nsystems_table;\nteeth;\n",
        "\\N\n",
        "",
        // A trigger as the dump tool writes it, its body inside a versioned comment.
        "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t BEFORE INSERT ON x "
        "FOR EACH ROW SET NEW.v = '\\.' */;;\nDELIMITER ;\n",
        // Escaped quotes with command words after a semicolon in the data.
        "INSERT INTO t VALUES ('it\\'s done; edit later','a; system b'),('\\\\! x');\n",
        "USE `wordpress`;\nSELECT 1;\n",
        "SELECT 1 AS delimiter;\nSELECT 'go';\n",
        "/* system */ SELECT 1;\n# source x\n-- tee y\n",
        "INSERT INTO t VALUES ('" + std::string(300, 'a') + "\\\\! x','it\\'s; edit','\\\\'),(1-1,\"\\\\.\");\n",
        "INSERT INTO t VALUES ('" + std::string(300, 'a') + "')/* \\! */,(2) -- \\! x\n;\n",
        // The mode switched on and back: the data is read with backslash escapes again.
        "SET sql_mode='NO_BACKSLASH_ESCAPES';\nSELECT 'C:\\';\nSET sql_mode=DEFAULT;\n"
        "INSERT INTO t VALUES ('it\\'s done; edit later');\n",
        // Read with backslash escapes, 'C:\' would go on past its closing quote.
        "SET sql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('C:\\', 'x; edit later');\n",
    };
    for (const std::string& dump : dumps) {
        EXPECT_FALSE(scan(dump)) << dump;
        EXPECT_FALSE(scan(dump, 1)) << dump;
    }
}

}  // namespace
}  // namespace qvrn
