#include "support/SwapKillPoints.h"

#include "support/TestEnvironment.h"
#include "transfer/DatabaseSwap.h"

#include <stdexcept>

namespace qvrn::test {

std::string swapRowsDump(int rows) {
    std::string dump;
    for (const std::string table : {"wp_a", "wp_b"}) {
        dump += "DROP TABLE IF EXISTS `" + table + "`;\nCREATE TABLE `" + table +
                "` (`id` int NOT NULL, `v` text, PRIMARY KEY (`id`));\n";
        for (int row = 1; row <= rows; ++row) {
            dump += "INSERT INTO `" + table + "` VALUES (" + std::to_string(row) + ",'new');\n";
        }
    }
    return dump;
}

std::string swapOldTables() {
    return "CREATE TABLE wp_a (id int PRIMARY KEY, v text);\nINSERT INTO wp_a VALUES (1,'old');\n"
           "CREATE TABLE wp_b (id int PRIMARY KEY, v text);\nINSERT INTO wp_b VALUES (2,'old');\n"
           "CREATE TABLE wp_keep (k int);\nINSERT INTO wp_keep VALUES (3);\n";
}

std::vector<SwapKillPoint> swapKillPoints(int rows) {
    std::vector<SwapKillPoint> points = {{"as the operation starts", "", "", 0},
                                         {"wp_a at row 1", "", "wp_a", 1},
                                         {"wp_b at row " + std::to_string(rows / 2), "", "wp_b", rows / 2}};
    points.push_back({"with the scratch tables complete", "imported", "", 0});
    points.push_back({"right after the swap", "swapped", "", 0});
    return points;
}

std::function<bool()> swapPointReached(const TestEnvironment& env, const std::string& database,
                                       const SwapKillPoint& point) {
    if (!point.checkpoint.empty()) return [] { return false; };
    if (point.table.empty()) return [] { return true; };
    return [&env, database, point] {
        try {
            const std::string count = env.mysql(
                database, "SELECT COUNT(*) FROM `" + std::string(DatabaseSwap::newPrefix) + point.table + "`");
            return std::stoi(count) >= point.rows;
        } catch (const std::runtime_error&) {
            return false;  // not created yet
        }
    };
}

}  // namespace qvrn::test
