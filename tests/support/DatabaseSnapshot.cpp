/*
 * Turns a database into text for equality checks: one section per ordinary table with all its
 * rows. Tables whose names start with `qvrn$` are left out of the snapshot and listed on their own
 * by scratchTables, so a test can check content and leftover scratch tables separately.
 */
#include "support/DatabaseSnapshot.h"

#include "support/TestEnvironment.h"

#include <sstream>

namespace qvrn::test {

std::string databaseSnapshot(const TestEnvironment& env, const std::string& database) {
    std::istringstream tables(env.mysql(database,
                                        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                        "TABLE_SCHEMA = DATABASE() AND TABLE_NAME NOT LIKE 'qvrn$%' "
                                        "ORDER BY TABLE_NAME"));
    std::string snapshot;
    std::string table;
    // Rows are sorted by the first column, so the same data inserted in a different order still
    // gives the same text.
    while (std::getline(tables, table)) {
        snapshot += "== " + table + "\n" + env.mysql(database, "SELECT * FROM `" + table + "` ORDER BY 1");
    }
    return snapshot;
}

std::string scratchTables(const TestEnvironment& env, const std::string& database) {
    return env.mysql(database,
                     "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                     "AND TABLE_NAME LIKE 'qvrn$%' ORDER BY TABLE_NAME");
}

}  // namespace qvrn::test
