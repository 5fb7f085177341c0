/*
 * Checks that TablePrefixRewriter streams a SQL dump and renames tables from one prefix to another
 * only where the SQL names a table, leaving column names, quoted values and comments as they are.
 * Each case feeds the dump through write in pieces, calls finish, and collects every emitted chunk
 * through the callback. Results are compared across piece sizes to show the output does not depend
 * on where the input is cut. After the dump body the rewriter appends statements that move
 * prefix-named keys in the options and usermeta tables. Dumps it cannot rewrite, and unusable
 * prefixes, throw ImportError.
 */
#include "import/ImportError.h"
#include "import/TablePrefixRewriter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qvrn;
using namespace std::string_literals;

namespace {

// Runs the dump through a rewriter in pieces of `piece` bytes.
std::string rewrite(std::string_view dump, std::size_t piece = 1u << 16, std::string_view from = "abc_",
                    std::string_view to = "wp_") {
    // The callback may run many times, so it appends each chunk to one string.
    std::string out;
    TablePrefixRewriter rewriter(from, to, [&out](std::string_view bytes) { out.append(bytes); });
    // The last piece may be shorter: a 20-byte dump in pieces of 7 is written as 7, 7 and 6 bytes,
    // because substr clamps at the end.
    for (std::size_t at = 0; at < dump.size(); at += piece) rewriter.write(dump.substr(at, piece));
    // finish must follow the last write; the key statements checked after kExpected only show up
    // in the output after this call.
    rewriter.finish();
    return out;
}

// Returns the ImportError detail so callers can compare the exact message; "no failure" makes a
// dump that is accepted show up as a mismatch.
std::string failureOf(std::string_view dump) {
    try {
        rewrite(dump);
    } catch (const ImportError& error) {
        // Every refusal in these tests is expected to report the same case, with only the detail
        // telling them apart.
        EXPECT_EQ(error.errorCase(), ImportError::Case::databaseImportFailed);
        return error.detail();
    }
    return "no failure";
}

// The body of a dump as mysqldump writes it, with names that must and must not move.
constexpr std::string_view kDump = R"(-- MariaDB dump
/*!40101 SET NAMES utf8mb4 */;
--
-- Table structure for table `abc_options`
--

DROP TABLE IF EXISTS `abc_options`;
CREATE TABLE `abc_options` (
  `option_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `abc_flag` varchar(191) NOT NULL DEFAULT '',
  `option_value` longtext NOT NULL,
  PRIMARY KEY (`option_id`),
  UNIQUE KEY `abc_name` (`abc_flag`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
LOCK TABLES `abc_options` WRITE;
/*!40000 ALTER TABLE `abc_options` DISABLE KEYS */;
INSERT INTO `abc_options` VALUES (1,'abc_user_roles','a:1:{s:13:\"administrator\";}'),(2,'x','INSERT INTO `abc_options` \' ; -- not a comment'),(3,"abc_","it''s");
/*!40000 ALTER TABLE `abc_options` ENABLE KEYS */;
UNLOCK TABLES;
CREATE TABLE IF NOT EXISTS abc_usermeta (umeta_id bigint, meta_key varchar(255), KEY fk (umeta_id) REFERENCES `abc_users` (`ID`));
INSERT INTO `abcd_other` VALUES (0x616263,-1,1--1);
/* INSERT INTO `abc_options` in a comment */ # and `abc_options` here
)";

// Only table names move here: the column `abc_flag`, the key `abc_name`, the quoted values, the
// comment lines and `abcd_other` keep abc_, since in abcd_ the fourth character is not the
// underscore.
constexpr std::string_view kExpected = R"(-- MariaDB dump
/*!40101 SET NAMES utf8mb4 */;
--
-- Table structure for table `abc_options`
--

DROP TABLE IF EXISTS `wp_options`;
CREATE TABLE `wp_options` (
  `option_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `abc_flag` varchar(191) NOT NULL DEFAULT '',
  `option_value` longtext NOT NULL,
  PRIMARY KEY (`option_id`),
  UNIQUE KEY `abc_name` (`abc_flag`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
LOCK TABLES `wp_options` WRITE;
/*!40000 ALTER TABLE `wp_options` DISABLE KEYS */;
INSERT INTO `wp_options` VALUES (1,'abc_user_roles','a:1:{s:13:\"administrator\";}'),(2,'x','INSERT INTO `abc_options` \' ; -- not a comment'),(3,"abc_","it''s");
/*!40000 ALTER TABLE `wp_options` ENABLE KEYS */;
UNLOCK TABLES;
CREATE TABLE IF NOT EXISTS wp_usermeta (umeta_id bigint, meta_key varchar(255), KEY fk (umeta_id) REFERENCES `wp_users` (`ID`));
INSERT INTO `abcd_other` VALUES (0x616263,-1,1--1);
/* INSERT INTO `abc_options` in a comment */ # and `abc_options` here
)";

}  // namespace

TEST(TablePrefixRewriter, RenamesTablesButNotValuesColumnsOrComments) {
    // starts_with rather than equality, because the key statements follow the dump body.
    const std::string whole = rewrite(kDump);
    ASSERT_TRUE(whole.starts_with(kExpected)) << whole;
    // The same result whatever the pieces the dump arrives in.
    EXPECT_EQ(rewrite(kDump, 1), whole);
    // Pieces of 1 and 7 bytes cut names, quotes and comment openers across writes.
    EXPECT_EQ(rewrite(kDump, 7), whole);

    // keys holds only what the rewriter added after the dump.
    const std::string keys = whole.substr(kExpected.size());
    // BINARY makes the match exact on bytes, so only the option named abc_user_roles is renamed.
    EXPECT_NE(keys.find("UPDATE `wp_options` SET option_name = 'wp_user_roles' WHERE BINARY option_name = "
                        "'abc_user_roles';"),
              std::string::npos)
        << keys;
    // The 4 is the length of abc_: abc_capabilities keeps SUBSTRING from position 5,
    // "capabilities", and becomes wp_capabilities.
    EXPECT_NE(keys.find("UPDATE `wp_usermeta` SET meta_key = CONCAT('wp_', SUBSTRING(meta_key, 4 + 1)) WHERE "
                        "BINARY LEFT(meta_key, 4) = 'abc_';"),
              std::string::npos)
        << keys;
}

// Values that run over lines hold text that would name tables outside them; it stays as
// it is, whether the dump arrives whole, cut at every line end or a byte at a time.
TEST(TablePrefixRewriter, ValuesOverSeveralLinesStayValues) {
    // The s suffix keeps the NUL byte in the string; the rows hold CR LF, a backslash before a
    // newline, an escaped quote and a double-quoted value, each with SQL text that must not be
    // renamed.
    const std::string rows =
        " VALUES ('a\nINSERT INTO abc_posts VALUES (1);\n'),('b\r\nDROP TABLE abc_users;\r\n'),"
        "('c\0\nUPDATE abc_x SET a=1'),('d\\\nCREATE TABLE abc_y (a int);\\\n'),('it\\'\n\\'s FROM abc_z'),"
        "(\"e\nJOIN abc_w\n\");\n"s;
    // Only the table names outside the values move, including the bare abc_options in the last
    // statement.
    const std::string dump = "CREATE TABLE `abc_options` (`a` text);\nINSERT INTO `abc_options`" + rows +
                             "INSERT INTO abc_options VALUES (1);\n";
    const std::string expected = "CREATE TABLE `wp_options` (`a` text);\nINSERT INTO `wp_options`" + rows +
                                 "INSERT INTO wp_options VALUES (1);\n";
    // The output is passed to the message so a failure shows it.
    EXPECT_TRUE(rewrite(dump).starts_with(expected)) << rewrite(dump);
    EXPECT_EQ(rewrite(dump, 1), rewrite(dump));
    std::string byLines;
    TablePrefixRewriter rewriter("abc_", "wp_", [&byLines](std::string_view bytes) { byLines.append(bytes); });
    for (std::size_t at = 0; at < dump.size();) {
        // Each piece runs through the next newline; with none left, find gives npos, min turns it
        // into size - 1, and the +1 makes the piece end at the end of the dump.
        const std::size_t end = std::min(dump.find('\n', at), dump.size() - 1) + 1;
        rewriter.write(std::string_view(dump).substr(at, end - at));
        at = end;
    }
    rewriter.finish();
    EXPECT_EQ(byLines, rewrite(dump));
}

// Of "---" and a blank the last two dashes open a comment, as the server reads it: a quote
// in it opens no value, and names after its line end still move.
TEST(TablePrefixRewriter, ThreeDashesAndABlankOpenAComment) {
    // In 1---1 the last two dashes are followed by 1, not a blank, so they open no comment and the
    // value stays a number.
    const std::string dump =
        "CREATE TABLE abc_options (a int); --- it's a note\nINSERT INTO abc_options VALUES (1---1);\n";
    const std::string expected =
        "CREATE TABLE wp_options (a int); --- it's a note\nINSERT INTO wp_options VALUES (1---1);\n";
    // One byte, two bytes and the whole dump, so the dashes and the blank after them also arrive
    // in separate writes.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, dump.size()}) {
        SCOPED_TRACE(piece);
        const std::string out = rewrite(dump, piece);
        EXPECT_TRUE(out.starts_with(expected)) << out;
    }
}

TEST(TablePrefixRewriter, KeysMoveOnlyForTablesTheDumpCreates) {
    std::string out;
    TablePrefixRewriter rewriter("abc_", "wp_", [&out](std::string_view bytes) { out.append(bytes); });
    rewriter.write(
        "CREATE TABLE `abc_options` (`ID` int);\nCREATE TABLE `abc_posts` (`ID` int);\n"
        "INSERT INTO `abc_posts` VALUES (1);\n");
    rewriter.finish();
    // createdTables lists the new names of the tables the dump creates; abc_posts is counted once
    // although it is also inserted into.
    EXPECT_EQ(rewriter.createdTables(), (std::set<std::string>{"wp_options", "wp_posts"}));
    // No usermeta table is created, so no meta_key statement is added.
    EXPECT_EQ(out.find("usermeta"), std::string::npos);
}

TEST(TablePrefixRewriter, LongWordsPassThroughUntouched) {
    // The hex blob and the quoted value are far longer than the 4096-byte pieces used below.
    const std::string blob = "0x" + std::string(100000, 'A');
    const std::string dump = "CREATE TABLE `abc_options` (`a` int);\nINSERT INTO `abc_x` VALUES (" + blob + ",'" +
                             std::string(300000, 'b') + "');\n";
    const std::string out = rewrite(dump, 4096);
    // `abc_x` is renamed although no CREATE names it, so renaming does not depend on created
    // tables; only the key statements do.
    EXPECT_TRUE(out.starts_with("CREATE TABLE `wp_options` (`a` int);\nINSERT INTO `wp_x` VALUES (" + blob + ",'" +
                                std::string(300000, 'b') + "');\n"));
}

TEST(TablePrefixRewriter, RefusesDumpsItCannotMoveSafely) {
    // No table starts with abc_.
    EXPECT_EQ(failureOf("CREATE TABLE `other_options` (`a` int);\n"),
              "the dump holds no table with the package's table prefix abc_");
    // abc_ tables exist, but abc_options is required as well.
    EXPECT_EQ(failureOf("CREATE TABLE `abc_posts` (`a` int);\n"),
              "the dump holds no abc_options table, so its tables do not use the package's table prefix abc_");
    // The view sits inside versioned comments and is still recognised.
    EXPECT_EQ(failureOf("CREATE TABLE `abc_posts` (`a` int);\n/*!50001 CREATE ALGORITHM=UNDEFINED */\n"
                        "/*!50001 VIEW `abc_v` AS select `abc_posts`.`a` AS `a` from `abc_posts` */;\n"),
              "the dump holds views, triggers or routines, which cannot be moved to the table prefix wp_");
    // A value left open at the end of input is found only by finish.
    EXPECT_EQ(failureOf("CREATE TABLE `abc_posts` (`a` int);\nINSERT INTO `abc_posts` VALUES ('open"),
              "the dump ends inside a quoted value or a comment");
    EXPECT_EQ(failureOf("CREATE TABLE `abc_posts` (`a` int);\n/* never closed"),
              "the dump ends inside a quoted value or a comment");
    // Read with escapes, the comment would run on and the next CREATE go unrenamed.
    const std::string noEscapes =
        "the dump turns off backslash escapes (NO_BACKSLASH_ESCAPES), which the table prefix change to wp_ does not "
        "follow";
    // The mode is recognised in a plain SET, in lower case inside a versioned comment, and as one
    // argument of CONCAT.
    for (std::string_view set : {"SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n",
                                 "/*!40101 SET @OLD = @@SQL_MODE, SQL_MODE='ANSI,no_backslash_escapes' */;\n",
                                 "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n"}) {
        SCOPED_TRACE(set);
        // Under backslash escapes, \' in C:\dir\' would read as a quote inside the value rather
        // than its end, which is why such dumps are refused.
        EXPECT_EQ(failureOf(std::string(set) +
                            "CREATE TABLE `abc_notes` (v text) COMMENT='C:\\dir\\';\n"
                            "CREATE TABLE `abc_options` (`a` int);\nINSERT INTO `abc_options` VALUES ('it''s');\n"),
                  noEscapes);
    }
    // The mode name inside a quoted COMMENT value does not count, so this dump is accepted; with
    // no usermeta table only the two options statements follow.
    EXPECT_EQ(rewrite("SET sql_mode = 'ANSI';\nCREATE TABLE `abc_options` (v text) "
                      "COMMENT='NO_BACKSLASH_ESCAPES';\n"),
              "SET sql_mode = 'ANSI';\nCREATE TABLE `wp_options` (v text) COMMENT='NO_BACKSLASH_ESCAPES';\n"
              "\n-- Keys named after the table prefix, moved from abc_ to wp_\n"
              "DELETE FROM `wp_options` WHERE option_name = 'wp_user_roles' AND EXISTS (SELECT 1 FROM (SELECT "
              "option_name FROM `wp_options` WHERE BINARY option_name = 'abc_user_roles') AS moved);\n"
              "UPDATE `wp_options` SET option_name = 'wp_user_roles' WHERE BINARY option_name = 'abc_user_roles';\n");

    // Each of these prefixes is rejected as the old prefix and as the new one, when the rewriter
    // is built.
    for (std::string_view prefix : {"", "ab`c_", "a b", "x'; DROP TABLE y; --"}) {
        SCOPED_TRACE(prefix);
        EXPECT_THROW(TablePrefixRewriter(prefix, "wp_", [](std::string_view) {}), ImportError);
        EXPECT_THROW(TablePrefixRewriter("wp_", prefix, [](std::string_view) {}), ImportError);
    }
}
