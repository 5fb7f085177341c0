#include "sqldump/ScratchImportFilter.h"
#include "support/RoutineDumps.h"

#include "sqldump/DumpQuotingUnreadable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvrn {
namespace {

struct Filtered {
    std::string text;
    std::size_t definers = 0;
};

// `text` through a filter for the site database "wordpress", fed whole (piece 0) or in
// pieces of `piece` bytes.
Filtered filtered(const std::string& text, std::size_t piece, std::optional<SqlServerVersion> server = std::nullopt) {
    ScratchImportFilter filter("wordpress", server);
    Filtered result;
    if (piece == 0) {
        result.text = filter.feed(text);
    } else {
        for (std::size_t at = 0; at < text.size(); at += piece) {
            result.text += filter.feed(std::string_view(text).substr(at, piece));
        }
    }
    result.text += filter.finish();
    result.definers = filter.droppedDefiners();
    return result;
}

struct Case {
    std::string dump;
    std::string sent;
    std::size_t definers = 0;
};

void expectFiltered(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        for (std::size_t piece : {0, 1, 2, 7, 64}) {
            SCOPED_TRACE(c.dump + " in pieces of " + std::to_string(piece));
            const Filtered result = filtered(c.dump, piece);
            EXPECT_EQ(result.text, c.sent);
            EXPECT_EQ(result.definers, c.definers);
        }
    }
}

TEST(ScratchImportFilter, StatementsOfTheSitesOwnDatabaseActOnTheOneTheClientIsIn) {
    expectFiltered({
        // As a dump of several databases starts each one.
        {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `wordpress` /*!40100 DEFAULT CHARACTER SET utf8mb4 */;\n\n"
         "USE `wordpress`;\nCREATE TABLE t (a int);\n",
         "\n\n\nCREATE TABLE t (a int);\n"},
        {"/*!40000 USE `wordpress` */;\nSELECT 1;\n", "\nSELECT 1;\n"},
        // A version number longer than what the reader looks ahead, which the pieces may cut.
        {"/*!" + std::string(60, '4') + " USE `wordpress` */;\nSELECT 1;\n", "\nSELECT 1;\n"},
        {"use wordpress;\nDROP DATABASE IF EXISTS wordpress;\nDROP SCHEMA `wordpress`;\nSELECT 1;\n",
         "\n\n\nSELECT 1;\n"},
        {"INSERT INTO `wordpress`.`wp_posts` VALUES (1);\n", "INSERT INTO `wp_posts` VALUES (1);\n"},
        {"UPDATE wordpress . wp_posts JOIN `wordpress`.wp_x x SET x.a = wordpress.wp_posts.b;\n",
         "UPDATE  wp_posts JOIN wp_x x SET x.a = wp_posts.b;\n"},
        {"CREATE VIEW v AS SELECT `wordpress`.`t`.`a` FROM `wordpress`.`t`;\n",
         "CREATE VIEW v AS SELECT `t`.`a` FROM `t`;\n"},
    });
}

TEST(ScratchImportFilter, OtherDatabasesValuesAndLookalikesPassAsTheyAre) {
    const std::vector<std::string> kept = {
        "USE `other`;\n",
        "CREATE DATABASE wordpress2;\n",
        "USE wordpress_old;\n",
        "CREATE DATABASE `Wordpress`;\n",
        "INSERT INTO `other`.`t` VALUES ('wordpress.t');\n",
        "SELECT t.wordpress FROM t;\n",
        "INSERT INTO t VALUES ('USE `wordpress`;', \"`wordpress`.t\", 'it\\'s `wordpress`.t');\n",
        "/* USE wordpress; */ INSERT INTO t VALUES (1); -- `wordpress`.t\n# wordpress.t\n",
        "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('C:\\', 'wordpress.t; DEFINER=x');\n",
        "CREATE TABLE t (`DEFINER` text, definer_x int);\nINSERT INTO t VALUES ('DEFINER=`root`@`%`');\n",
        "/*!50013 SQL SECURITY DEFINER */ SELECT 1;\n",
        // A column, a variable and a body's word of that name are no clause.
        "CREATE TABLE t (definer text, v int);\nALTER TABLE t ADD COLUMN definer = 1;\n",
        "CREATE TRIGGER t BEFORE INSERT ON t FOR EACH ROW SET NEW.definer = CURRENT_USER();\n",
        "CREATE PROCEDURE p() SET @definer = 'a', definer = `x`@`y`;\n",
        "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO UPDATE t SET definer = CURRENT_USER();\n",
        "USE `wordpress`, x;\n",
    };
    std::vector<Case> cases;
    for (const std::string& text : kept) cases.push_back({text, text});
    expectFiltered(cases);
}

TEST(ScratchImportFilter, DefinerClausesAreLeftOut) {
    expectFiltered({
        {"DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `trg` BEFORE "
         "INSERT ON `t` FOR EACH ROW SET NEW.a = 1 */;;\nDELIMITER ;\n",
         "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 */ /*!50003 TRIGGER `trg` BEFORE INSERT ON `t` FOR EACH ROW SET "
         "NEW.a = 1 */;;\nDELIMITER ;\n",
         1},
        {"/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 DEFINER=`wp`@`%` SQL SECURITY DEFINER */\n/*!50001 VIEW "
         "`v` AS select 1 AS `a` */;\n",
         "/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 SQL SECURITY DEFINER */\n/*!50001 VIEW `v` AS select 1 AS "
         "`a` */;\n",
         1},
        {"DELIMITER ;;\nCREATE DEFINER='root'@'localhost' PROCEDURE `p`()\nBEGIN\n  SELECT 1;\nEND ;;\n"
         "CREATE DEFINER = root@localhost FUNCTION f() RETURNS int RETURN 1;;\n"
         "CREATE DEFINER=CURRENT_USER() FUNCTION g() RETURNS int RETURN 2;;\nDELIMITER ;\n",
         "DELIMITER ;;\nCREATE PROCEDURE `p`()\nBEGIN\n  SELECT 1;\nEND ;;\n"
         "CREATE FUNCTION f() RETURNS int RETURN 1;;\nCREATE FUNCTION g() RETURNS int RETURN 2;;\nDELIMITER ;\n",
         3},
        {"DELIMITER ;;\n/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`localhost`*/ /*!50106 EVENT `e` ON SCHEDULE EVERY "
         "1 DAY DO DELETE FROM t */ ;;\nDELIMITER ;\n",
         "DELIMITER ;;\n/*!50106 CREATE*/ /*!50117 */ /*!50106 EVENT `e` ON SCHEDULE EVERY 1 DAY DO DELETE FROM t */ "
         ";;\nDELIMITER ;\n",
         1},
        {"ALTER DEFINER=`a`@`b` VIEW v AS SELECT 1;\n", "ALTER VIEW v AS SELECT 1;\n", 1},
        {"CREATE OR REPLACE ALGORITHM = MERGE DEFINER=`a`@`b` SQL SECURITY INVOKER VIEW v AS SELECT 1;\n",
         "CREATE OR REPLACE ALGORITHM = MERGE SQL SECURITY INVOKER VIEW v AS SELECT 1;\n", 1},
        // Comments may stand between any of the clause's words, as the server reads it.
        {"CREATE DEFINER /* c */ = `x`@`y` VIEW v AS SELECT 1;\n", "CREATE VIEW v AS SELECT 1;\n", 1},
        {"CREATE DEFINER -- c\n= `x` /**/ @ /* c */ `y` PROCEDURE p() SELECT 1;\n",
         "CREATE \n PROCEDURE p() SELECT 1;\n", 1},
        {"CREATE DEFINER#c\n=CURRENT_USER/*c*/()/*c*/ FUNCTION f() RETURNS int RETURN 1;\n",
         "CREATE \n/*c*/ FUNCTION f() RETURNS int RETURN 1;\n", 1},
        // Blanks longer than what the reader looks ahead, which the pieces may cut.
        {"ALTER DEFINER=CURRENT_USER" + std::string(40, '\t') + "VIEW v AS SELECT 1;\n", "ALTER VIEW v AS SELECT 1;\n",
         1},
        // An unquoted host goes on over its dots, as the server reads it.
        {"CREATE DEFINER=root@127.0.0.1 PROCEDURE p() SELECT 1;\n", "CREATE PROCEDURE p() SELECT 1;\n", 1},
        {"CREATE DEFINER = root @ localhost.localdomain.\tFUNCTION f() RETURNS int RETURN 1;\n",
         "CREATE FUNCTION f() RETURNS int RETURN 1;\n", 1},
        // A host of more words than the statement's start is read for.
        {"CREATE DEFINER=root@a.b.c.d.e.f.g.h.i.j.k.l.m PROCEDURE p() SELECT 1;\n", "CREATE PROCEDURE p() SELECT 1;\n",
         1},
        {"CREATE DEFINER=\"root\"@\"127.0.0.1\" TRIGGER t BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1;\n",
         "CREATE TRIGGER t BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1;\n", 1},
        {"CREATE DEFINER=CURRENT_ROLE() VIEW v AS SELECT 1;\nCREATE DEFINER=admin VIEW w AS SELECT 1.5;\n",
         "CREATE VIEW v AS SELECT 1;\nCREATE VIEW w AS SELECT 1.5;\n", 2},
        // The line after the clause stays where it was.
        {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`\nEND */;\nSELECT 1;\n",
         "/*!50003 CREATE*/ /*!50017 \nEND */;\nSELECT 1;\n", 1},
    });
}

// A SET in the body of a routine runs when the routine runs: the text after it is read in
// the mode the dump's own statements set.
TEST(ScratchImportFilter, ASetInARoutinesBodyLeavesTheModeAsItWas) {
    const std::string tail =
        "INSERT INTO t VALUES ('it\\'s `wordpress`.x');\nSET sql_mode='NO_BACKSLASH_ESCAPES';\n"
        "INSERT INTO t VALUES ('C:\\', `wordpress`.x);\n";
    const std::string sentTail =
        "INSERT INTO t VALUES ('it\\'s `wordpress`.x');\nSET sql_mode='NO_BACKSLASH_ESCAPES';\n"
        "INSERT INTO t VALUES ('C:\\', x);\n";
    for (const test::RoutineDump& routine : test::routineDumps()) {
        for (std::size_t piece : {0, 1, 2, 7, 64}) {
            SCOPED_TRACE(routine.name + " in pieces of " + std::to_string(piece));
            const Filtered result = filtered(routine.dump + tail, piece);
            EXPECT_TRUE(result.text.ends_with(sentTail)) << result.text;
            EXPECT_EQ(result.definers, routine.definers);
        }
    }
}

// A value that reads as statements for the site's own database unless the mode the dump set
// is followed: without backslash escapes it is one value, with them "USE `wordpress`" stands
// alone. Passed on unchanged where the mode is read right.
const std::string kNoEscapesValue = "INSERT INTO t VALUES ('C:\\', '; USE `wordpress`; SELECT ''');\n";
// And one that the mode without backslash escapes breaks up.
const std::string kEscapesValue = "INSERT INTO t VALUES ('it\\'s; USE `wordpress`; SELECT \\'');\n";

TEST(ScratchImportFilter, TheModeIsFollowedWhereverTheServerSetsIt) {
    const SqlServerVersion mariaDb{true, 101106};
    const SqlServerVersion mySql{false, 80036};
    struct ModeCase {
        std::string name;
        std::string dump;
        std::optional<SqlServerVersion> server;
    };
    const std::vector<ModeCase> cases = {
        {"the second statement of a batch under ;;",
         "DELIMITER ;;\nSELECT 1; SET sql_mode = 'NO_BACKSLASH_ESCAPES';;\nDELIMITER ;\n" + kNoEscapesValue,
         {}},
        {"after a routine in the same batch",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SET sql_mode = DEFAULT; END; SET sql_mode = 'NO_BACKSLASH_ESCAPES'"
         ";;\nDELIMITER ;\n" +
             kNoEscapesValue,
         {}},
        {"after a comment", "/* c */ SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n" + kNoEscapesValue, {}},
        {"under '$$' and \\d",
         "DELIMITER '$$'\nSET sql_mode = 'NO_BACKSLASH_ESCAPES' $$\n\\d ;\n" + kNoEscapesValue,
         {}},
        {"under \\d on an indented line after another",
         "SELECT 1;\n \t\\d $$\nSET sql_mode = 'NO_BACKSLASH_ESCAPES' $$\n\\d ;\n" + kNoEscapesValue,
         {}},
        {"a versioned comment MariaDB skips", "/*!99999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n" + kEscapesValue,
         mariaDb},
        {"a versioned comment MySQL skips", "/*!99999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n" + kEscapesValue,
         mySql},
        {"MariaDB's own comment, which MySQL skips",
         "/*M!100000 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n" + kEscapesValue, mySql},
        {"MariaDB's own comment, which MariaDB runs",
         "/*M!100000 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n" + kNoEscapesValue, mariaDb},
        {"a comment MySQL runs and MariaDB skips, on MySQL",
         "/*!80000 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n" + kNoEscapesValue, mySql},
        {"a comment every server runs", "/*!40101 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n" + kNoEscapesValue, {}},
    };
    for (const ModeCase& c : cases) {
        for (std::size_t piece : {0, 1, 7}) {
            SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(filtered(c.dump, piece, c.server).text, c.dump);
        }
    }
}

TEST(ScratchImportFilter, AModeThatCannotBeFollowedIsRefusedInWords) {
    using Reason = DumpQuotingUnreadable::Reason;
    const std::vector<std::pair<std::string, Reason>> cases = {
        {"/*!99999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", Reason::modeInVersionedComment},
        {"/*M!999999 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n", Reason::modeInVersionedComment},
        {"SET sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n", Reason::sqlModeUnknown},
        // What follows the switch in the same batch was passed on under the mode before it, as
        // the client read it; the server reads it under the new one.
        {"DELIMITER ;;\nSET sql_mode = 'NO_BACKSLASH_ESCAPES'; SELECT 'C:\\\\';;\n", Reason::modeSwitchedInBatch},
        // SQL text the server runs of its own may set the mode unseen, whatever it says.
        {"EXECUTE IMMEDIATE 'SET sql_mode = ''NO_BACKSLASH_ESCAPES''';\n", Reason::runsOwnText},
        {"PREPARE s FROM @text;\n", Reason::runsOwnText},
        {"/* run */ Execute s;\n", Reason::runsOwnText},
        {"DELIMITER ;;\nSELECT 1; EXECUTE s;;\n", Reason::runsOwnText},
        {"SET STATEMENT max_statement_time = 1 FOR EXECUTE s;\n", Reason::runsOwnText},
        {"SET STATEMENT v = 'x\\'' FOR EXECUTE s;\n", Reason::runsOwnText},
        {"SET STATEMENT max_statement_time = 1 FOR SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n", Reason::sqlModeUnknown},
    };
    for (const auto& [dump, reason] : cases) {
        SCOPED_TRACE(dump);
        try {
            filtered(dump + kEscapesValue, 0);
            ADD_FAILURE() << "passed on";
        } catch (const DumpQuotingUnreadable& error) {
            EXPECT_EQ(error.reason(), reason);
        }
    }
}

}  // namespace
}  // namespace qvrn
