#pragma once

#include <string>
#include <vector>

namespace qvrn::test {

// Dumps of a stored routine, trigger or event whose body sets the SQL mode to what would
// change how the rest of the dump reads (and to what could not be followed at all), as dump
// tools and people write them, under every way of writing the client's delimiter; and one
// whose own statements switch the mode under such a delimiter and back. The body runs when
// the routine does: read right, the text after each leaves the session's mode as it was.
struct RoutineDump {
    std::string name;
    std::string dump;
    std::size_t definers;  // the DEFINER clauses it holds
};

inline std::vector<RoutineDump> routineDumps() {
    return {
        {"a procedure under ;;, as the dump tool writes it",
         "DELIMITER ;;\nCREATE DEFINER=`root`@`localhost` PROCEDURE `p`()\nBEGIN\n"
         "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nSELECT 'C:\\\\';\nEND ;;\nDELIMITER ;\n",
         1},
        {"a procedure on one line",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SET sql_mode = 'NO_BACKSLASH_ESCAPES'; SELECT 1; END ;;\n"
         "DELIMITER ;\n",
         0},
        {"a function under $$ with IF ... END IF",
         "DELIMITER $$\nCREATE DEFINER = `u`@`%` FUNCTION f(a INT) RETURNS INT DETERMINISTIC\nBEGIN\n"
         "  DECLARE r INT DEFAULT 0;\n  IF a > 0 THEN\n    SET r = 1;\n  ELSE\n    SET r = 2;\n  END IF;\n"
         "  SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';\n  SET sql_mode = CONCAT(@@sql_mode, ',ANSI');\n"
         "  RETURN r;\nEND $$\nDELIMITER ;\n",
         1},
        {"a trigger in versioned comments with a CASE expression",
         "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t BEFORE INSERT "
         "ON a FOR EACH ROW BEGIN\nSET NEW.v = CASE WHEN NEW.v IS NULL THEN 0 ELSE NEW.v END;\n"
         "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nEND */;;\nDELIMITER ;\n",
         1},
        {"an event with nested blocks, a loop and a CASE statement",
         "DELIMITER ;;\n/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`localhost`*/ /*!50106 EVENT `e` ON SCHEDULE "
         "EVERY 1 DAY DO BEGIN\n  outer_block: BEGIN\n    SET @@sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
         "    l: LOOP\n      LEAVE l;\n    END LOOP l;\n  END outer_block;\n"
         "  CASE WHEN 1 THEN SET sql_mode = 2097152; ELSE BEGIN END; END CASE;\n"
         "  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nEND */ ;;\nDELIMITER ;\n",
         1},
        {"a trigger whose body is one statement over two lines",
         "CREATE TRIGGER t2 BEFORE UPDATE ON a FOR EACH ROW\nSET NEW.sql_mode_seen = @@sql_mode;\n", 0},
        {"two procedures under one $$, the second with a REPEAT and a WHILE",
         "DELIMITER $$\nCREATE PROCEDURE p1() BEGIN SELECT 1; END $$\nCREATE PROCEDURE p2()\nBEGIN\n"
         "  REPEAT SET @a = 1; UNTIL 1 END REPEAT;\n  WHILE 0 DO SET @b = 1; END WHILE;\n"
         "  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nEND$$\nDELIMITER ;\n",
         0},
        // The client takes the quotes off a quoted delimiter, and reads "\d" as DELIMITER.
        {"a procedure under '$$'",
         "DELIMITER '$$'\nCREATE DEFINER=`root`@`localhost` PROCEDURE p() SELECT 1 $$\n"
         "CREATE PROCEDURE q() BEGIN SET sql_mode = 'NO_BACKSLASH_ESCAPES'; END $$\nDELIMITER ;\n",
         1},
        {"a procedure under \"$$\"",
         "DELIMITER \"$$\"\nCREATE PROCEDURE p() BEGIN SET sql_mode = 'NO_BACKSLASH_ESCAPES'; END $$\nDELIMITER ;\n",
         0},
        {"a procedure under \\d $$",
         "\\d $$\nCREATE PROCEDURE p() BEGIN SET sql_mode = 'NO_BACKSLASH_ESCAPES'; END $$\n\\d ;\n", 0},
        {"a procedure under \\d$$",
         "\\d$$\nCREATE PROCEDURE p() BEGIN\nSET sql_mode = 'NO_BACKSLASH_ESCAPES';\nEND$$\n\\d;\n", 0},
        // An unquoted host goes on over its dots; text the body prepares and runs runs with it.
        {"a procedure by root@127.0.0.1 that prepares and runs text",
         "DELIMITER ;;\nCREATE DEFINER=root@127.0.0.1 PROCEDURE p()\nBEGIN\n"
         "  PREPARE s FROM 'SET sql_mode = ''NO_BACKSLASH_ESCAPES''';\n  EXECUTE s;\n"
         "  EXECUTE IMMEDIATE 'SET sql_mode = DEFAULT';\n  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nEND ;;\n"
         "DELIMITER ;\n",
         1},
        {"a procedure of one statement by root @ localhost.localdomain",
         "CREATE DEFINER = root @ localhost.localdomain PROCEDURE q() EXECUTE IMMEDIATE 'SET sql_mode = 1';\n", 1},
        // The dump's own statements set the mode under the delimiter too, and set it back.
        {"a switch of the mode under $$ and back",
         "DELIMITER $$\nSET sql_mode = 'NO_BACKSLASH_ESCAPES' $$\nSELECT 'C:\\' $$\nSET sql_mode = DEFAULT$$\n"
         "DELIMITER ;\n",
         0},
    };
}

}  // namespace qvrn::test
