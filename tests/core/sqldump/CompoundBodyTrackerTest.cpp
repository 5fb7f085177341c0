/*
 * Drives the tracker the way a reader that splits at every semicolon would, and records after each
 * line whether the tracker reports an open routine body. Each case pairs dump lines with the flags
 * expected after them. They cover BEGIN ... END blocks, flow-control ENDs, one-statement bodies,
 * versioned comments, custom delimiters, and look-alikes that are no routines.
 */
#include "sqldump/CompoundBodyTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvrn {
namespace {

// Lines of a dump as a reader that splits at every ";" hands them on, and whether the text
// after each line's last ";" belongs to a routine: read there, a SET would be the routine's.
struct Case {
    std::string name;
    std::vector<std::string> lines;
    // Holds one flag per entry in lines, compared element by element.
    std::vector<bool> inRoutine;
};

std::vector<bool> readLines(const std::vector<std::string>& lines) {
    CompoundBodyTracker tracker;
    std::vector<bool> after;
    bool open = false;  // a statement goes on from the line before
    for (const std::string& line : lines) {
        // A DELIMITER or \d command is taken as one only when no statement goes on from the line
        // before; inside a statement it is ordinary text.
        if (!open && CompoundBodyTracker::isDelimiterCommand(line)) {
            tracker.delimiterCommand(line);
            after.push_back(tracker.inRoutine());
            continue;
        }
        std::size_t from = 0;
        // Each ";" closes a segment. The segment goes to read, then semicolon, in that order, so
        // the tracker sees the text before the delimiter that ends it.
        for (std::size_t end = line.find(';'); end != std::string::npos; end = line.find(';', from)) {
            // The second argument is true when the segment opens a statement: either the line
            // before left none open, or the segment follows a ";" on this line.
            tracker.read(std::string_view(line).substr(from, end - from), !open || from > 0, true);
            tracker.semicolon();
            from = end + 1;
        }
        // The text after the last ";", or the whole line if it has none, is read without a
        // semicolon call, since no delimiter has ended it yet.
        tracker.read(std::string_view(line).substr(from), !open || from > 0, true);
        // Only non-blank text after the last ";" leaves a statement open for the next line.
        // Trailing spaces or tabs do not.
        open = line.find_first_not_of(" \t", from) != std::string::npos;
        after.push_back(tracker.inRoutine());
    }
    return after;
}

TEST(CompoundBodyTracker, KnowsWhereARoutinesBodyEnds) {
    const std::vector<Case> cases = {
        {"a procedure's BEGIN ... END under ;;",
         {"DELIMITER ;;", "CREATE DEFINER=`root`@`localhost` PROCEDURE `p`()", "BEGIN", "SET @a = 1;", "END ;;",
          "DELIMITER ;", "SET @b = 2;"},
         {false, true, true, true, false, false, false}},
        {"IF, LOOP and CASE statements end with their own word; a CASE expression with END",
         {"CREATE FUNCTION f() RETURNS int BEGIN", "IF 1 THEN SET @a = 1; END IF;", "l: LOOP LEAVE l; END LOOP l;",
          "CASE 1 WHEN 1 THEN SET @b = CASE WHEN 1 THEN 2 END; END CASE;", "RETURN 1;", "END;", "SET @c = 3;"},
         {true, true, true, true, true, false, false}},
        {"nested blocks, one with a label after its END",
         {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN", "b: BEGIN SELECT 1; END b;", "BEGIN END;", "END;"},
         {true, true, true, false}},
        {"a body of one statement ends at its ;",
         {"CREATE DEFINER = u@localhost TRIGGER t BEFORE INSERT ON a FOR EACH ROW", "SET NEW.v = 1;", "SET @a = 1;"},
         {true, false, false}},
        {"versioned comments around the words that make it a routine",
         {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t BEFORE INSERT ON a FOR EACH "
          "ROW BEGIN",
          "SET NEW.v = 1;", "END */;"},
         {true, true, false}},
        {"a delimiter of its own ends the definition, also right after END",
         {"DELIMITER $$", "CREATE PROCEDURE p() SET @a = 1 $$", "CREATE PROCEDURE q() BEGIN SELECT 1; END$$",
          "SET @b = 2;"},
         {false, false, false, false}},
        {"the client takes the quotes off a delimiter, and \\d for DELIMITER",
         {"DELIMITER '$$'", "CREATE PROCEDURE p() BEGIN", "SELECT 1;", "END $$", "\\d ;", "SET @a = 1;"},
         {false, true, true, false, false, false}},
        {"tables, views and transactions are no routines",
         {"CREATE TABLE `procedure_log` (", "  `begin` int,", "  a int);", "CREATE VIEW v AS SELECT 1;", "BEGIN;",
          "SET @a = 1;"},
         {false, false, false, false, false, false}},
    };
    // SCOPED_TRACE names the case in any failure, because one EXPECT_EQ compares the whole flag
    // vector.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readLines(c.lines), c.inRoutine);
    }
}

}  // namespace
}  // namespace qvrn
