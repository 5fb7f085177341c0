/*
 * Builds the scenarios of database swap tests and the queries that check their outcome. swapDumps
 * pairs each old site with the dump that replaces it, swapKillPoints names where a run is cut off,
 * and swapPointReached turns a point into the poll for runUntilKilled. The snapshot and leftover
 * queries run through TestEnvironment::mysql, whose output is read as one tab-separated row per
 * line, and skip names starting with qvrn$.
 */
#include "support/SwapKillPoints.h"

#include "site/Site.h"
#include "support/DatabaseSnapshot.h"
#include "support/TestEnvironment.h"
#include "transfer/DatabaseSwap.h"
#include "transfer/InterruptedWork.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace qvrn::test {

namespace {

// rowsOf("wp_a", 2, "new") gives two INSERTs, (1,'new') and (2,'new'); a row count below 1 gives
// "". value goes in as written, so any backslash in it is read under the session's sql_mode.
std::string rowsOf(const std::string& table, int rows, const std::string& value) {
    std::string dump;
    for (int row = 1; row <= rows; ++row) {
        dump += "INSERT INTO `" + table + "` VALUES (" + std::to_string(row) + ",'" + value + "');\n";
    }
    return dump;
}

}  // namespace

// Drops and recreates both wp_a and wp_b, each with `rows` rows of 'new'.
std::string swapRowsDump(int rows) {
    std::string dump;
    for (const std::string table : {"wp_a", "wp_b"}) {
        dump += "DROP TABLE IF EXISTS `" + table + "`;\nCREATE TABLE `" + table +
                "` (`id` int NOT NULL, `v` text, PRIMARY KEY (`id`));\n" + rowsOf(table, rows, "new");
    }
    return dump;
}

// The old site's tables; wp_keep appears in none of the new dumps.
std::string swapOldTables() {
    return "CREATE TABLE wp_a (id int PRIMARY KEY, v text);\nINSERT INTO wp_a VALUES (1,'old');\n"
           "CREATE TABLE wp_b (id int PRIMARY KEY, v text);\nINSERT INTO wp_b VALUES (2,'old');\n"
           "CREATE TABLE wp_keep (k int);\nINSERT INTO wp_keep VALUES (3);\n";
}

// Each entry holds a name, the old site's statements and the new dump; some add true and one a
// second dump. Every new dump fills wp_a and wp_b.
std::vector<SwapDump> swapDumps(int rows) {
    const std::string keep = "CREATE TABLE wp_keep (k int);\nINSERT INTO wp_keep VALUES (3);\n";
    std::vector<SwapDump> dumps;
    dumps.push_back({"plain rows", swapOldTables(), swapRowsDump(rows)});
    // The same constraint name in the old tables and the new: names are per database.
    dumps.push_back({"foreign keys",
                     "CREATE TABLE wp_a (id int PRIMARY KEY, v text);\nINSERT INTO wp_a VALUES (1,'old'),(2,'old');\n"
                     "CREATE TABLE wp_b (id int PRIMARY KEY, v text, CONSTRAINT wp_b_a FOREIGN KEY (id) "
                     "REFERENCES wp_a (id));\nINSERT INTO wp_b VALUES (2,'old');\n" +
                         keep,
                     "SET FOREIGN_KEY_CHECKS = 0;\nDROP TABLE IF EXISTS `wp_a`;\nCREATE TABLE `wp_a` (`id` int NOT "
                     "NULL, `v` text, PRIMARY KEY (`id`));\n" +
                         rowsOf("wp_a", rows, "new") +
                         "DROP TABLE IF EXISTS `wp_b`;\nCREATE TABLE `wp_b` (`id` int NOT NULL, `v` text, PRIMARY KEY "
                         "(`id`), CONSTRAINT `wp_b_a` FOREIGN KEY (`id`) REFERENCES `wp_a` (`id`) ON DELETE "
                         "CASCADE);\n" +
                         rowsOf("wp_b", rows, "new") + "SET FOREIGN_KEY_CHECKS = 1;\n"});
    // The old table has a trigger of the same name, which keeps it from leaving the database.
    dumps.push_back({"a trigger",
                     swapOldTables() + "CREATE TRIGGER wp_a_mark BEFORE INSERT ON wp_a FOR EACH ROW SET NEW.v = 'x';\n",
                     swapRowsDump(rows) +
                         "DELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER `wp_a_mark` BEFORE INSERT ON `wp_a` FOR "
                         "EACH ROW BEGIN\n  SET NEW.v = CONCAT(NEW.v, ';+');\nEND */;;\nDELIMITER ;\n"
                         "INSERT INTO `wp_a` VALUES (100000,'late');\n",
                     true});
    // A view on a view, and an old view the dump replaces.
    dumps.push_back({"views", swapOldTables() + "CREATE VIEW wp_v AS SELECT v FROM wp_b;\n",
                     swapRowsDump(rows) + "DROP VIEW IF EXISTS `wp_w`;\nDROP VIEW IF EXISTS `wp_v`;\n"
                                          "CREATE VIEW `wp_w` AS SELECT 1 AS `id`;\n"
                                          "CREATE VIEW `wp_v` AS SELECT `id`, `v` FROM `wp_a` WHERE `id` < 3;\n"
                                          "CREATE OR REPLACE VIEW `wp_w` AS SELECT `id` FROM `wp_v` WHERE `id` > 1;\n",
                     true});
    // Routines and an event, as a dump with them writes them; the old site has a procedure of
    // the same name.
    dumps.push_back({"routines and events", swapOldTables() + "CREATE PROCEDURE wp_p(IN n int) SELECT n;\n",
                     swapRowsDump(rows) +
                         "/*!50003 DROP PROCEDURE IF EXISTS `wp_p` */;\nDELIMITER ;;\nCREATE PROCEDURE `wp_p`(IN n "
                         "int, OUT m varchar(20))\nBEGIN\n  INSERT INTO wp_a VALUES (n, 'p;');\n  SET m = 'x';\nEND "
                         ";;\nDELIMITER ;\n/*!50003 DROP FUNCTION IF EXISTS `wp_f` */;\nDELIMITER ;;\nCREATE FUNCTION "
                         "`wp_f`(x int) RETURNS int\n    DETERMINISTIC\n    COMMENT 'it''s twice'\nRETURN x * 2 "
                         ";;\nDELIMITER ;\nDELIMITER ;;\n/*!50106 CREATE*/ /*!50106 EVENT `wp_e` ON SCHEDULE EVERY 1 "
                         "DAY STARTS '2030-01-01 00:00:00' ON COMPLETION PRESERVE DISABLE DO DELETE FROM wp_b WHERE id "
                         "< 0 */ ;;\nDELIMITER ;\n",
                     true});
    // Triggers, a view, a procedure and an event with the DEFINER clauses a dump of another
    // server's account writes, in each of the forms a dump writes them.
    const auto definerDump = [&](const std::string& root, const std::string& rootView) {
        // root is the DEFINER clause of the trigger, procedure and event, and rootView that of the
        // view, which needs its own trailing space before SQL SECURITY.
        return swapRowsDump(rows) + "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 " + root +
               "*/ /*!50003 TRIGGER `wp_a_mark` BEFORE INSERT ON `wp_a` FOR EACH ROW SET NEW.v = CONCAT(NEW.v, '+') "
               "*/;;\nDELIMITER ;\n/*!50001 DROP VIEW IF EXISTS `wp_v`*/;\n/*!50001 CREATE ALGORITHM=UNDEFINED */\n"
               "/*!50013 " +
               rootView +
               "SQL SECURITY DEFINER */\n/*!50001 VIEW `wp_v` AS select `wp_a`.`v` AS `v` from `wp_a` */;\n"
               "DELIMITER ;;\nCREATE " +
               root + " PROCEDURE `wp_p`()\nBEGIN\n  SELECT 1;\nEND ;;\n/*!50106 CREATE*/ /*!50117 " + root +
               "*/ /*!50106 EVENT `wp_e` ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 00:00:00' ON COMPLETION PRESERVE "
               "DISABLE DO DELETE FROM wp_b WHERE id < 0 */ ;;\nDELIMITER ;\n";
    };
    // The second dump is the same text with every DEFINER clause left empty.
    dumps.push_back({"definers", swapOldTables(),
                     definerDump("DEFINER=`root`@`localhost`", "DEFINER=`root`@`localhost` "), true,
                     definerDump("", "")});
    // Only under NO_BACKSLASH_ESCAPES are 'C:\dir\' and 'C:\new\' complete strings; with backslash
    // escapes the final \' would escape the closing quote.
    dumps.push_back({"no backslash escapes", swapOldTables(),
                     "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nDROP TABLE IF EXISTS `wp_a`;\nCREATE TABLE `wp_a` (`id` "
                     "int NOT NULL, `v` text, PRIMARY KEY (`id`)) COMMENT='C:\\dir\\';\n" +
                         rowsOf("wp_a", rows, "C:\\new\\") +
                         "DROP TABLE IF EXISTS `wp_b`;\nCREATE TABLE `wp_b` (`id` int NOT NULL, `v` text, PRIMARY KEY "
                         "(`id`));\n" +
                         rowsOf("wp_b", rows, "new\\")});
    return dumps;
}

// Points in run order. With rows = 10 the third is "wp_b at row 5"; with rows = 1, rows / 2 is 0,
// so it fires once the scratch wp_b can be counted at all.
std::vector<SwapKillPoint> swapKillPoints(int rows, bool replays) {
    std::vector<SwapKillPoint> points = {{"as the operation starts", "", "", 0},
                                         {"wp_a at row 1", "", "wp_a", 1},
                                         {"wp_b at row " + std::to_string(rows / 2), "", "wp_b", rows / 2}};
    // These name a checkpoint instead of a table and row count.
    points.push_back({"with the scratch tables complete", "imported", "", 0});
    points.push_back({"right after the swap", "swapped", "", 0});
    if (replays) points.push_back({"after the first trigger or view", "replayed", "", 0});
    return points;
}

// env is captured by reference and must outlive the returned callable; database and point are
// copied.
std::function<bool()> swapPointReached(const TestEnvironment& env, const std::string& database,
                                       const SwapKillPoint& point) {
    // A point named by a checkpoint never fires from this poll.
    if (!point.checkpoint.empty()) return [] { return false; };
    // No checkpoint and no table: true on the first ask, killing the run as it starts.
    if (point.table.empty()) return [] { return true; };
    return [&env, database, point] {
        try {
            const std::string count = env.mysql(
                "", "SELECT COUNT(*) FROM `" + DatabaseSwap::newDatabase(database) + "`.`" + point.table + "`");
            // Counts rows of the table in the scratch database from DatabaseSwap::newDatabase, not
            // in the site's own; for the wp_b point with rows = 10 this turns true at 5 rows.
            return std::stoi(count) >= point.rows;
        } catch (const std::runtime_error&) {
            // A query that throws std::runtime_error answers false, so the poll keeps waiting.
            return false;  // not created yet
        }
    };
}

// Lists the base tables, excluding views and qvrn$ names; in LIKE only % is a wildcard, so $ is
// literal. Each table's rows follow, sorted by the first column.
std::string swapTablesSnapshot(const TestEnvironment& env, const std::string& database) {
    std::istringstream tables(env.mysql(database,
                                        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                                        "DATABASE() AND TABLE_TYPE <> 'VIEW' AND TABLE_NAME NOT LIKE 'qvrn$%' "
                                        "ORDER BY 1"));
    std::string snapshot;
    std::string table;
    while (std::getline(tables, table)) {
        snapshot += "== " + table + "\n" + env.mysql(database, "SELECT * FROM `" + table + "` ORDER BY 1");
    }
    // UNIQUE_CONSTRAINT_SCHEMA = DATABASE() shows 1 or 0, so the snapshot records whether a key
    // points into the same database without naming it.
    return snapshot + "== comments\n" +
           env.mysql(database,
                     "SELECT TABLE_NAME, TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                     "DATABASE() AND TABLE_NAME NOT LIKE 'qvrn$%' AND TABLE_TYPE <> 'VIEW' ORDER BY 1") +
           "== foreign keys\n" +
           env.mysql(database,
                     "SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME, UNIQUE_CONSTRAINT_SCHEMA = "
                     "DATABASE(), DELETE_RULE FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                     "CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME NOT LIKE 'qvrn$%' ORDER BY 1, 2");
}

// Adds triggers, routines and events to the table snapshot. Routine bodies go through HEX, so
// backslashes and quotes compare byte for byte, and parameters are joined in their declared order.
std::string swapSnapshot(const TestEnvironment& env, const std::string& database) {
    return databaseSnapshot(env, database) + swapTablesSnapshot(env, database) + "== triggers\n" +
           env.mysql(database,
                     "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_STATEMENT FROM "
                     "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() AND EVENT_OBJECT_TABLE NOT LIKE "
                     "'qvrn$%' ORDER BY 1") +
           "== routines\n" +
           env.mysql(database,
                     "SELECT r.ROUTINE_NAME, r.ROUTINE_TYPE, r.DTD_IDENTIFIER, r.IS_DETERMINISTIC, "
                     "r.SQL_DATA_ACCESS, r.SECURITY_TYPE, r.ROUTINE_COMMENT, HEX(r.ROUTINE_DEFINITION), "
                     "(SELECT GROUP_CONCAT(CONCAT_WS(' ', p.PARAMETER_MODE, p.PARAMETER_NAME, p.DTD_IDENTIFIER) ORDER "
                     "BY p.ORDINAL_POSITION) FROM information_schema.PARAMETERS p WHERE p.SPECIFIC_SCHEMA = "
                     "r.ROUTINE_SCHEMA AND p.SPECIFIC_NAME = r.SPECIFIC_NAME) FROM information_schema.ROUTINES r "
                     "WHERE r.ROUTINE_SCHEMA = DATABASE() ORDER BY 1") +
           "== events\n" +
           env.mysql(database,
                     "SELECT EVENT_NAME, EVENT_TYPE, INTERVAL_VALUE, INTERVAL_FIELD, STARTS, ON_COMPLETION, "
                     "STATUS, EVENT_DEFINITION FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE() "
                     "ORDER BY 1");
}

// Names whichever of the two scratch databases still exist; "" when neither does.
std::string scratchDatabases(const TestEnvironment& env, const std::string& database) {
    return env.mysql("", "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME IN ('" +
                             DatabaseSwap::newDatabase(database) + "', '" + DatabaseSwap::oldDatabase(database) +
                             "') ORDER BY 1");
}

// Reports the swap's import user and any database grants for the scratch databases, one per line;
// "" when all are gone.
std::string importAccounts(const TestEnvironment& env, const std::string& database) {
    // As GRANT keeps a database name: `_` escaped, and each backslash doubled for the literal.
    const auto granted = [](const std::string& name) {
        std::string pattern;
        // mysql.db stores a granted name with each _ as \_, and the SQL literal doubles the
        // backslash: "a_b" becomes 'a\\_b', which matches the stored a\_b.
        for (char c : name) pattern += c == '_' ? std::string("\\\\_") : std::string(1, c);
        return "'" + pattern + "'";
    };
    return env.mysql("", "SELECT User FROM mysql.user WHERE User = '" + DatabaseSwap::importUser(database) +
                             "' UNION ALL SELECT CONCAT(User, ' on ', Db) FROM mysql.db WHERE Db IN (" +
                             granted(DatabaseSwap::newDatabase(database)) + ", " +
                             granted(DatabaseSwap::oldDatabase(database)) + ")");
}

// One line per distinct DEFINER among the database's triggers, views, routines and events.
std::string definers(const TestEnvironment& env, const std::string& database) {
    return env.mysql(database,
                     "SELECT DISTINCT DEFINER FROM (SELECT DEFINER FROM information_schema.TRIGGERS WHERE "
                     "TRIGGER_SCHEMA = DATABASE() UNION ALL SELECT DEFINER FROM information_schema.VIEWS WHERE "
                     "TABLE_SCHEMA = DATABASE() UNION ALL SELECT DEFINER FROM information_schema.ROUTINES WHERE "
                     "ROUTINE_SCHEMA = DATABASE() UNION ALL SELECT DEFINER FROM information_schema.EVENTS WHERE "
                     "EVENT_SCHEMA = DATABASE()) d");
}

// The table and view list is read before anything is dropped; the whole drop script then runs in
// one call.
void emptyDatabase(const TestEnvironment& env, const std::string& database) {
    std::istringstream lines(env.mysql(database,
                                       "SELECT TABLE_TYPE = 'VIEW', TABLE_NAME FROM information_schema.TABLES "
                                       "WHERE TABLE_SCHEMA = DATABASE()"));
    // Foreign key checks are off so tables drop in whatever order information_schema lists them.
    std::string sql = "SET FOREIGN_KEY_CHECKS = 0;\n";
    std::istringstream objects(env.mysql(database,
                                         "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
                                         "ROUTINE_SCHEMA = DATABASE() UNION ALL SELECT 'EVENT', EVENT_NAME FROM "
                                         "information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE()"));
    // A line such as "PROCEDURE\twp_p" becomes "DROP PROCEDURE `wp_p`;", and an event line
    // "EVENT\twp_e" becomes "DROP EVENT `wp_e`;".
    for (std::string object; std::getline(objects, object);) {
        const std::size_t tab = object.find('\t');
        sql += "DROP " + object.substr(0, tab) + " `" + object.substr(tab + 1) + "`;\n";
    }
    std::string line;
    // The first column is 1 for a view and 0 for a table; substr(2) skips that digit and its tab.
    while (std::getline(lines, line)) {
        const bool view = line.starts_with("1");
        sql += std::string(view ? "DROP VIEW `" : "DROP TABLE `") + line.substr(2) + "`;\n";
    }
    env.mysql(database, sql);
}

// Builds objects a local import rejects: v_broken reads tgone, which is dropped right after, and
// t_mine sits on a qvrn$ table. v_fine and t_fine beside them are accepted.
std::string refusedObjectsDump() {
    return swapRowsDump(2) +
           "CREATE TABLE `tgone` (`x` int);\n"
           "CREATE VIEW `v_broken` AS SELECT `x` FROM `tgone`;\n"
           "DROP TABLE `tgone`;\n"
           "CREATE TABLE `qvrn$mine` (`x` int);\n"
           "CREATE TRIGGER `t_mine` BEFORE INSERT ON `qvrn$mine` FOR EACH ROW SET NEW.x = 1;\n"
           "CREATE VIEW `v_fine` AS SELECT `id` FROM `wp_a`;\n"
           "CREATE TRIGGER `t_fine` BEFORE INSERT ON `wp_b` FOR EACH ROW SET NEW.v = 'fine';\n";
}

// The expected report lists t_mine before v_broken, each with its server error, naming `database`
// as the schema.
std::string refusedObjectsWords(const std::string& database) {
    return "The imported tables are in place, but the local database refused to create the trigger t_mine (ERROR "
           "1146 (42S02): Table '" +
           database + ".qvrn$mine' doesn't exist); the view v_broken (ERROR 1146 (42S02): Table '" + database +
           ".tgone' doesn't exist). They are left out; the dump's other triggers, views, routines and events are "
           "created.";
}

// One sorted list of names across triggers, views, routines and events; ORDER BY applies to the
// whole union.
std::string replayedObjects(const TestEnvironment& env, const std::string& database) {
    return env.mysql(database,
                     "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() UNION ALL "
                     "SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = DATABASE() UNION ALL SELECT "
                     "ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() UNION ALL "
                     "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE() ORDER BY 1");
}

// All five checks must come out empty or absent: scratch tables, scratch databases, import
// accounts, the replay file in the site folder and interrupted work recorded for the site.
void expectNoSwapLeftovers(const TestEnvironment& env, const Site& site, const std::string& database) {
    EXPECT_EQ(scratchTables(env, database), "");
    EXPECT_EQ(scratchDatabases(env, database), "");
    EXPECT_EQ(importAccounts(env, database), "");
    EXPECT_FALSE(std::filesystem::exists(site.path() / DatabaseSwap::replayFileName));
    EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
}

}  // namespace qvrn::test
