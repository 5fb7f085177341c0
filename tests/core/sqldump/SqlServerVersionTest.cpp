/*
 * Checks two things SqlServerVersion does: turning the text a server reports about itself into a
 * flag and one number, and telling from a versioned comment's opening whether a given server runs
 * it. For an unknown server, runs() answers only where the MySQL and MariaDB versions here agree,
 * and otherwise gives nothing.
 */
#include "sqldump/SqlServerVersion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvrn {
namespace {

TEST(SqlServerVersion, ReadsWhatTheServerSaysOfItself) {
    // Minor and patch take two digits each, so 8.0.36 becomes 80036 and 10.11.6 becomes 101106.
    // The flag is set for the MariaDB text, and a suffix such as -commercial leaves the number as
    // it is.
    EXPECT_EQ(SqlServerVersion::fromVersionText("8.0.36"), (SqlServerVersion{false, 80036}));
    EXPECT_EQ(SqlServerVersion::fromVersionText("10.11.6-MariaDB-1:10.11.6+maria~ubu2204-log"),
              (SqlServerVersion{true, 101106}));
    EXPECT_EQ(SqlServerVersion::fromVersionText("8.4.0-commercial"), (SqlServerVersion{false, 80400}));
    // Text with no version at its start, the empty string included, gives no version.
    EXPECT_EQ(SqlServerVersion::fromVersionText(""), std::nullopt);
    EXPECT_EQ(SqlServerVersion::fromVersionText("ERROR 1045"), std::nullopt);
}

// Which versioned comments each server runs: nothing where it is not known.
TEST(SqlServerVersion, TellsWhichVersionedCommentsRun) {
    const std::optional<SqlServerVersion> mySql = SqlServerVersion{false, 80036};
    const std::optional<SqlServerVersion> mariaDb = SqlServerVersion{true, 101106};
    const std::optional<SqlServerVersion> unknown;
    struct Case {
        std::string opening;
        std::optional<bool> onMySql, onMariaDb, onUnknown;
    };
    const std::vector<Case> cases = {
        {"/*!", true, true, true},
        {"/*!40101", true, true, true},
        {"/*!50003", true, true, true},
        {"/*!50700", true, false, std::nullopt},
        {"/*!80036", true, false, std::nullopt},
        {"/*!80037", false, false, std::nullopt},
        {"/*!99999", false, false, std::nullopt},
        {"/*!100000", std::nullopt, true, std::nullopt},
        {"/*!101107", std::nullopt, false, std::nullopt},
        {"/*!123", std::nullopt, std::nullopt, std::nullopt},
        {"/*M!", false, true, std::nullopt},
        {"/*M!100000", false, true, std::nullopt},
        {"/*M!999999", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opening);
        EXPECT_EQ(SqlServerVersion::runs(c.opening, mySql), c.onMySql);
        EXPECT_EQ(SqlServerVersion::runs(c.opening, mariaDb), c.onMariaDb);
        EXPECT_EQ(SqlServerVersion::runs(c.opening, unknown), c.onUnknown);
    }
}

}  // namespace
}  // namespace qvrn
