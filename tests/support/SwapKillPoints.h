#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qvrn {
struct Site;
}

namespace qvrn::test {

class TestEnvironment;

// Where a whole-database import is killed: at a checkpoint of the swap, or once a table of
// the scratch database holds a number of rows (the dump has one statement a row), or at once.
struct SwapKillPoint {
    std::string name;
    std::string checkpoint;  // when empty: `table` and `rows`, or at once without a table
    std::string table;
    int rows = 0;
};

// Tables wp_a and wp_b of `rows` rows each, one INSERT a row, replacing the ones of
// swapOldTables(); wp_keep stays.
std::string swapRowsDump(int rows);
std::string swapOldTables();

// A dump of the kind swapRowsDump() is, and the tables it replaces, with what makes a
// swap hard: foreign keys, a trigger, views, a backslash where the dump's sql_mode reads
// none as an escape.
struct SwapDump {
    std::string name;
    std::string old;
    std::string dump;
    bool replays = false;  // it has triggers or views, created after the swap
    // The same dump as the site's account imports it straight, where the dump itself needs
    // more (DEFINER clauses naming another account).
    std::string direct = {};

    const std::string& directDump() const { return direct.empty() ? dump : direct; }
};
std::vector<SwapDump> swapDumps(int rows);

// At once; at the first row of the first table and halfway through the second; before and
// after the swap; and, for a dump with triggers or views, after the first one is created.
std::vector<SwapKillPoint> swapKillPoints(int rows, bool replays = false);

// For runUntilKilled: true once the point is reached in the database (never for a
// checkpoint, at which the child kills itself).
std::function<bool()> swapPointReached(const TestEnvironment& env, const std::string& database,
                                       const SwapKillPoint& point);

// The base tables' rows, comments and foreign keys.
std::string swapTablesSnapshot(const TestEnvironment& env, const std::string& database);
// databaseSnapshot() (tables and views) with the tables' comments, foreign keys and triggers.
std::string swapSnapshot(const TestEnvironment& env, const std::string& database);
// The scratch databases of a swap into `database` that exist, one a line.
std::string scratchDatabases(const TestEnvironment& env, const std::string& database);
// The import accounts of a swap into `database` that exist, and the grants any account has
// on its scratch databases, one a line.
std::string importAccounts(const TestEnvironment& env, const std::string& database);
// The accounts that the triggers, views, routines and events of `database` run as, one a line.
std::string definers(const TestEnvironment& env, const std::string& database);
// Drops every table, view, routine and event of `database`.
void emptyDatabase(const TestEnvironment& env, const std::string& database);

// A dump the plain client imports whole whose view (on a table the dump drops again) and
// trigger (on a table named `qvrn$mine`, a name the swap keeps to itself) the server refuses
// to make again once the tables are in; a view and a trigger beside them it makes.
std::string refusedObjectsDump();
// The words that name what it refuses, for the site database `database`.
std::string refusedObjectsWords(const std::string& database);
// The names of the triggers, views, routines and events of `database`, one a line.
std::string replayedObjects(const TestEnvironment& env, const std::string& database);
// Nothing of a swap is left: scratch tables and databases, the import's account, the
// replay file, the mark.
void expectNoSwapLeftovers(const TestEnvironment& env, const Site& site, const std::string& database);

}  // namespace qvrn::test
