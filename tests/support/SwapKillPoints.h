#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qvrn::test {

class TestEnvironment;

// Where a whole-database import is killed: at a checkpoint of the swap, or once a scratch
// table holds a number of rows (the dump has one statement a row), or at once.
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

// At once; at the first row of the first table and halfway through the second; before and
// after the swap.
std::vector<SwapKillPoint> swapKillPoints(int rows);

// For runUntilKilled: true once the point is reached in the database (never for a
// checkpoint, at which the child kills itself).
std::function<bool()> swapPointReached(const TestEnvironment& env, const std::string& database,
                                       const SwapKillPoint& point);

}  // namespace qvrn::test
