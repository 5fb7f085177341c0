#include "sqldump/SqlClientCommandScanner.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace qvrn {
namespace {

using namespace std::string_literals;

constexpr std::size_t whole = 0;
constexpr std::size_t emptyBetweenBytes = std::numeric_limits<std::size_t>::max();
// Whole, one byte at a time with empty pieces between, in short pieces, and in pieces longer
// than the scanner copies behind what it carries over from one piece to the next.
constexpr std::array<std::size_t, 6> pieceSizes = {whole, emptyBetweenBytes, 1, 3, 7, 600};

// `text` fed whole or in pieces of `piece` bytes.
SqlClientCommandScanner::Findings scanned(
    const std::string& text, std::size_t piece,
    SqlClientCommandScanner::Walks walks = SqlClientCommandScanner::Walks::shared) {
    SqlClientCommandScanner scanner(walks);
    if (piece == whole) {
        scanner.feed(text);
    } else if (piece == emptyBetweenBytes) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            scanner.feed({});
            scanner.feed(std::string_view(text).substr(at, 1));
        }
        scanner.feed({});
    } else {
        for (std::size_t at = 0; at < text.size(); at += piece) scanner.feed(std::string_view(text).substr(at, piece));
    }
    return scanner.finish();
}

std::optional<SqlClientCommandScanner::Finding> scan(const std::string& text, std::size_t piece = whole) {
    return scanned(text, piece).clientCommand;
}

// A table's case: the input and the first finding of one kind in it, its line and words.
struct FindingCase {
    std::string sql;
    std::size_t line;
    std::string shown;
};

// Each case's first finding of `kind`, the input fed whole and in pieces of several sizes, its
// readings in one walk and each alone.
void expectFirst(const std::vector<FindingCase>& cases,
                 std::optional<SqlClientCommandScanner::Finding> SqlClientCommandScanner::Findings::*kind) {
    for (const FindingCase& c : cases) {
        for (std::size_t piece : pieceSizes) {
            for (const auto walks : {SqlClientCommandScanner::Walks::shared, SqlClientCommandScanner::Walks::apart}) {
                const auto finding = scanned(c.sql, piece, walks).*kind;
                ASSERT_TRUE(finding) << c.sql << " in pieces of " << piece;
                EXPECT_EQ(finding->line, c.line) << c.sql;
                EXPECT_EQ(finding->command, c.shown) << c.sql;
            }
        }
    }
}

TEST(SqlClientCommandScanner, FindsWhatTheClientWouldRunItself) {
    const std::vector<FindingCase> cases = {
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
        // Where the readings part: an escaped quote read with and without backslash escapes, a
        // hint read as code and as a comment; each keeps what it finds after they meet again.
        {"SELECT /*+ \\! id */ 1;\n", 1, "\\!"},
        {"INSERT INTO t VALUES ('it\\'s " + std::string(700, 'a') + "');\nSELECT 1; system id;\n", 2, "system"},
        {"INSERT INTO t VALUES ('it\\'s');\nINSERT INTO t VALUES ('" + std::string(700, 'a') +
             "');\nSELECT 1 /*+ x */; \\! id\n",
         3, "\\!"},
        // Words the client runs whole when they open a line.
        {"exit\n", 1, "exit"},
        {"use other\n", 1, "use"},
    };
    expectFirst(cases, &SqlClientCommandScanner::Findings::clientCommand);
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
            for (std::size_t piece : pieceSizes) {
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
        // Long values with escaped quotes throughout, across pieces of every size.
        "INSERT INTO t VALUES ('" +
            [] {
                std::string value;
                for (int i = 0; i < 60; ++i) value += "it\\'s; edit " + std::string(i, 'x') + " \\\\";
                return value;
            }() +
            "'),('a; system b');\n",
        // The mode switched on and back: the data is read with backslash escapes again.
        "SET sql_mode='NO_BACKSLASH_ESCAPES';\nSELECT 'C:\\';\nSET sql_mode=DEFAULT;\n"
        "INSERT INTO t VALUES ('it\\'s done; edit later');\n",
        // Read with backslash escapes, 'C:\' would go on past its closing quote.
        "SET sql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('C:\\', 'x; edit later');\n",
    };
    for (const std::string& dump : dumps) {
        for (std::size_t piece : pieceSizes) EXPECT_FALSE(scan(dump, piece)) << dump << " in pieces of " << piece;
    }
}

// `text` cut at every line end, each piece keeping its line feed.
SqlClientCommandScanner::Findings scannedByLines(const std::string& text) {
    SqlClientCommandScanner scanner;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t feed = text.find('\n', at);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        scanner.feed(std::string_view(text).substr(at, end - at));
        at = end;
    }
    return scanner.finish();
}

// Quoted values that run over several lines hold lines that would be commands or statements
// of their own outside them; the client sends them to the server as data.
TEST(SqlClientCommandScanner, ReadsValuesOverSeveralLinesAsData) {
    struct Case {
        std::string sql;
        std::optional<std::size_t> commandLine;  // where a command is found, if anywhere
        std::optional<std::size_t> otherDatabaseLine;
    };
    const std::string noEscapes = "SET sql_mode='NO_BACKSLASH_ESCAPES';\n";
    const std::vector<Case> cases = {
        {"INSERT INTO t VALUES ('a\n\\! id\nsystem id\nUSE mysql;\n');\n", {}, {}},
        {"INSERT INTO `t` VALUES (1,'a\n); \\! id; DROP TABLE wp_users; -- '),(2,'x');\n", {}, {}},
        {"INSERT INTO t VALUES ('a\r\nsystem id\r\nUSE mysql;\r\n');\r\n", {}, {}},
        {"INSERT INTO t VALUES ('a\rsystem id');\n", {}, {}},
        {"INSERT INTO t VALUES ('a\0\nsystem id\0\nUSE mysql;');\n"s, {}, {}},
        {"INSERT INTO t VALUES (\"a\nsystem id\nUSE mysql;\n\");\n", {}, {}},
        {"INSERT INTO t VALUES ('it\\'\nsystem id\n\\'s');\n", {}, {}},
        // A backslash just before a line end escapes the line feed: the value goes on.
        {"INSERT INTO t VALUES ('a\\\nsystem id\\\nUSE mysql;');\n", {}, {}},
        {"INSERT INTO t VALUES ('a\\\n');\nsystem id\n", 3, {}},
        {"INSERT INTO t VALUES ('a\n');\nUSE mysql;\n", {}, 3},
        {"INSERT INTO t VALUES ('a\r\n');\r\n\\! id\r\n", 3, {}},
        // Without backslash escapes that backslash is a byte of the value, which ends at the quote.
        {noEscapes + "INSERT INTO t VALUES ('C:\\\n');\nsystem id\n", 4, {}},
        {noEscapes + "INSERT INTO t VALUES ('C:\\\nit''s\nsystem id\n');\nUSE mysql;\n", {}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::pair<std::string, SqlClientCommandScanner::Findings>> readings;
        readings.emplace_back("cut at line ends", scannedByLines(c.sql));
        for (std::size_t piece : pieceSizes)
            readings.emplace_back("in pieces of " + std::to_string(piece), scanned(c.sql, piece));
        for (const auto& [way, findings] : readings) {
            EXPECT_EQ(findings.clientCommand ? std::optional(findings.clientCommand->line) : std::nullopt,
                      c.commandLine)
                << way;
            EXPECT_EQ(findings.otherDatabase ? std::optional(findings.otherDatabase->line) : std::nullopt,
                      c.otherDatabaseLine)
                << way;
        }
    }
}

std::optional<SqlClientCommandScanner::Finding> otherDatabase(const std::string& text, std::size_t piece = 0) {
    return scanned(text, piece).otherDatabase;
}

std::string tableList(std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += "`wp_table_" + std::to_string(i) + "`, ";
    return list;
}

TEST(SqlClientCommandScanner, FindsStatementsThatNameAnotherDatabase) {
    const std::vector<FindingCase> cases = {
        {"USE wordpress;\n", 1, "USE wordpress"},
        {"SELECT 1;\n  use `wordpress`;\n", 2, "use `wordpress`"},
        {"SELECT 1; USE wordpress;\n", 1, "USE wordpress"},
        {"/* x */ USE wordpress;\n", 1, "USE wordpress"},
        {"/*!40000 USE wordpress */;\n", 1, "USE wordpress"},
        // The client's own commands, alone on a line or with a backslash.
        {"use wordpress\n", 1, "use wordpress"},
        {"SELECT 1;\n\\u wordpress\n", 2, "\\u wordpress"},
        {"\\r wordpress localhost\n", 1, "\\r wordpress localhost"},
        {"connect wordpress\n", 1, "connect wordpress"},
        {"CREATE DATABASE other;\n", 1, "CREATE DATABASE other"},
        {"CREATE SCHEMA IF NOT EXISTS other;\n", 1, "CREATE SCHEMA IF NOT EXISTS other"},
        {"DROP DATABASE IF EXISTS `wordpress`;\n", 1, "DROP DATABASE IF EXISTS `wordpress`"},
        {"/*!40000 DROP DATABASE IF EXISTS `wordpress`*/;\n", 1, "DROP DATABASE IF EXISTS `wordpress`"},
        {"ALTER DATABASE `wordpress` CHARACTER SET utf8mb4;\n", 1, "ALTER DATABASE `wordpress`"},
        {"INSERT INTO `wordpress`.`wp_posts` VALUES (1);\n", 1, "INSERT INTO `wordpress`.`wp_posts`"},
        {"INSERT IGNORE INTO wordpress.wp_posts VALUES (1);\n", 1, "INSERT IGNORE INTO wordpress.wp_posts"},
        {"insert wordpress . wp_posts values (1);\n", 1, "insert wordpress.wp_posts"},
        {"INSERT INTO \"wordpress\".\"wp_posts\" VALUES (1);\n", 1, "INSERT INTO \"wordpress\".\"wp_posts\""},
        {"REPLACE INTO `db`.t VALUES (1);\n", 1, "REPLACE INTO `db`.t"},
        {"CREATE TABLE wordpress.wp_x (a int);\n", 1, "CREATE TABLE wordpress.wp_x"},
        {"CREATE TABLE IF NOT EXISTS `db`.`t` (a int);\n", 1, "CREATE TABLE IF NOT EXISTS `db`.`t`"},
        {"CREATE OR REPLACE TEMPORARY TABLE db.t (a int);\n", 1, "CREATE OR REPLACE TEMPORARY TABLE db.t"},
        {"DROP TABLE IF EXISTS `db`.`t`;\n", 1, "DROP TABLE IF EXISTS `db`.`t`"},
        {"DROP TABLE `a`, `b`,`db`.`c`;\n", 1, "DROP TABLE `a`, `b`, `db`.`c`"},
        {"LOCK TABLES `db`.`t` WRITE;\n", 1, "LOCK TABLES `db`.`t`"},
        {"LOCK TABLES `a` AS x READ LOCAL, `db`.`t` WRITE;\n", 1, "LOCK TABLES `a` AS x READ LOCAL, `db`.`t`"},
        {"ALTER TABLE db.t ADD c int;\n", 1, "ALTER TABLE db.t"},
        {"/*!40000 ALTER TABLE `db`.`t` DISABLE KEYS */;\n", 1, "ALTER TABLE `db`.`t`"},
        {"ALTER TABLE t ADD c int, RENAME AS `db`.x;\n", 1, "ALTER TABLE t ADD c int, RENAME AS `db`.x"},
        {"TRUNCATE db.t;\n", 1, "TRUNCATE db.t"},
        {"TRUNCATE TABLE `db`.`t`;\n", 1, "TRUNCATE TABLE `db`.`t`"},
        {"UPDATE db.t SET a = 1;\n", 1, "UPDATE db.t"},
        {"DELETE FROM db.t;\n", 1, "DELETE FROM db.t"},
        {"RENAME TABLE a TO b, c TO db.c;\n", 1, "RENAME TABLE a TO b, c TO db.c"},
        {"CREATE OR REPLACE VIEW `db`.`v` AS SELECT 1;\n", 1, "CREATE OR REPLACE VIEW `db`.`v`"},
        {"/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */\n"
         "/*!50001 VIEW `db`.`v` AS select 1 AS `1` */;\n",
         3, "CREATE ALGORITHM = UNDEFINED DEFINER = `root` @ `localhost` SQL SECURITY DEFINER VIEW `db`.`v`"},
        {"CREATE TRIGGER t BEFORE INSERT ON `db`.`x` FOR EACH ROW SET @a = 1;\n", 1,
         "CREATE TRIGGER t BEFORE INSERT ON `db`.`x`"},
        {"DELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER db.t BEFORE INSERT ON x FOR EACH ROW SET @a = 1 */;;\n", 2,
         "CREATE TRIGGER db.t"},
        {"CREATE INDEX i ON db.t (a);\n", 1, "CREATE INDEX i ON db.t"},
        // Sent by \g, or at the input's end without a delimiter.
        {"SELECT 1; INSERT INTO db.t VALUES (1)\\g\n", 1, "INSERT INTO db.t"},
        {"SELECT 1;\nINSERT INTO db.t VALUES (1)", 2, "INSERT INTO db.t"},
        // Read without backslash escapes, 'C:\' ends where it starts.
        {"SET sql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('C:\\');\nUSE wordpress;\n", 3, "USE wordpress"},
        // Past the first bytes the client looks at for its commands.
        {"DROP TABLE IF EXISTS " + tableList(50) + "`db`.`x`;\n", 1,
         "DROP TABLE IF EXISTS `wp_table_0`, `wp_table_1`, `wp_table_2` ... `wp_table_47`, `wp_table_48`, "
         "`wp_table_49`, `db`.`x`"},
        // A list too long to keep may hide one.
        {"DROP TABLE IF EXISTS " + tableList(400) + "`wp_last`;\n", 1,
         "DROP TABLE IF EXISTS `wp_table_0`, `wp_table_1`, `wp_table_2` ... (too long to read)"},
    };
    expectFirst(cases, &SqlClientCommandScanner::Findings::otherDatabase);
}

TEST(SqlClientCommandScanner, LeavesDumpsOfTheirOwnDatabaseAlone) {
    const std::vector<std::string> dumps = {
        "INSERT INTO t VALUES ('USE wordpress;');\n",
        "INSERT INTO t VALUES ('x'),('a; USE wordpress; INSERT INTO db.t VALUES (1)');\n",
        "/* USE wordpress; */ SELECT 1;\n-- USE wordpress;\n# DROP DATABASE x;\n",
        "INSERT INTO t VALUES (1) /* INTO db.t */;\n",
        "INSERT INTO `wp.posts` VALUES (1);\nCREATE TABLE `wp.posts` (a int);\nDROP TABLE IF EXISTS `wp.posts`;\n",
        "LOCK TABLES `wp.posts` WRITE, `wp_x` READ;\nRENAME TABLE `a.b` TO `c.d`;\n",
        "INSERT INTO `t` VALUES (1.5,'a.b'),(2,\"db.t\");\n",
        "CREATE TABLE t (a int) COMMENT 'db.t';\n",
        "INSERT INTO t VALUES ('\\\\u wordpress');\n",
        "ALTER DATABASE CHARACTER SET utf8mb4;\n",
        "ALTER TABLE t RENAME COLUMN a TO b, RENAME TO `t.x`;\n",
        // Only the names a statement writes are read: what it reads from and bodies are left.
        "INSERT INTO t SELECT * FROM wordpress.wp_posts;\n",
        "CREATE VIEW v AS SELECT * FROM db.t;\n",
        "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW INSERT INTO db.log VALUES (1);\n",
        // Escaped quotes: read under the other mode, the data would hold statements.
        "INSERT INTO t VALUES ('it\\'s; USE wordpress; ');\n",
        "SET sql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('C:\\', 'x; USE wordpress; ');\n",
        "DROP TABLE IF EXISTS " + tableList(50) + "`wp_last`;\n",
        // A dump of one database as the dump tool writes it.
        "/*M!999999\\- enable the sandbox mode */\n"
        "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
        "DROP TABLE IF EXISTS `wp_posts`;\n"
        "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
        "CREATE TABLE `wp_posts` (\n  `ID` bigint(20) unsigned NOT NULL AUTO_INCREMENT,\n  PRIMARY KEY (`ID`)\n) "
        "ENGINE=InnoDB;\n"
        "LOCK TABLES `wp_posts` WRITE;\n/*!40000 ALTER TABLE `wp_posts` DISABLE KEYS */;\n"
        "INSERT INTO `wp_posts` VALUES (1),(2);\n/*!40000 ALTER TABLE `wp_posts` ENABLE KEYS */;\nUNLOCK TABLES;\n"
        "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\nDELIMITER ;;\n"
        "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `wp_t` BEFORE INSERT ON "
        "`wp_posts` FOR EACH ROW SET NEW.ID = NEW.ID */;;\nDELIMITER ;\n"
        "/*!50001 DROP VIEW IF EXISTS `wp_v`*/;\n"
        "/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */\n"
        "/*!50001 VIEW `wp_v` AS select `wp_posts`.`ID` AS `ID` from `wp_posts` */;\n"
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n",
    };
    for (const std::string& dump : dumps) {
        for (std::size_t piece : pieceSizes)
            EXPECT_FALSE(otherDatabase(dump, piece)) << dump << " in pieces of " << piece;
    }
}

}  // namespace
}  // namespace qvrn
