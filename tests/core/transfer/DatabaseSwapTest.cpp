#include "transfer/DatabaseSwap.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/Site.h"
#include "support/DatabaseSnapshot.h"
#include "support/FakePluginServer.h"
#include "support/KilledChild.h"
#include "support/SwapKillPoints.h"
#include "support/TestEnvironment.h"
#include "sync/SyncClient.h"
#include "sync/SyncProgress.h"
#include "transfer/DatabaseSync.h"
#include "transfer/InterruptedWork.h"
#include "transfer/LocalDatabaseBackup.h"

#include <gtest/gtest.h>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::databaseSnapshot;
using test::scratchTables;
using test::TestEnvironment;

const std::string kOldTables =
    "CREATE TABLE wp_posts (ID int PRIMARY KEY, title text);\n"
    "INSERT INTO wp_posts VALUES (1,'old one'),(2,'old two');\n"
    "CREATE TABLE wp_keep (k int PRIMARY KEY);\nINSERT INTO wp_keep VALUES (7);\n"
    "CREATE TABLE wp_gone (g int);\nINSERT INTO wp_gone VALUES (1);\n";

const std::string kDump =
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "DROP TABLE IF EXISTS `wp_posts`;\n"
    "CREATE TABLE `wp_posts` (`ID` int NOT NULL, `title` text, PRIMARY KEY (`ID`));\n"
    "LOCK TABLES `wp_posts` WRITE;\n"
    "INSERT INTO `wp_posts` VALUES (1,'new one'),(3,'new three');\n"
    "UNLOCK TABLES;\n"
    "DROP TABLE IF EXISTS `wp_new`;\n"
    "CREATE TABLE `wp_new` (`n` int);\n"
    "INSERT INTO `wp_new` VALUES (5);\n"
    "DROP TABLE IF EXISTS `wp_gone`;\n";

class DatabaseSwapTest : public ::testing::Test {
protected:
    DatabaseSwapTest() : runner("/bin/sh", {"-c"}), docker(runner, env.dockerPath(), "") {
        Paths::setCurrent(env.paths());
        site = Site::make("Demo", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
        fs::create_directories(site.path());
        database = env.startProject(site.composeProjectName());
    }
    ~DatabaseSwapTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    std::string sql(const std::string& query) const { return env.mysql(database, query); }
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        for (const auto& line : progress.logs()) lines.push_back(line.substr(line.find("] ") + 2));
        return lines;
    }
    bool logged(const std::string& wanted) const {
        const auto lines = log();
        return std::find(lines.begin(), lines.end(), wanted) != lines.end();
    }
    // What the same dump gives imported straight over the same tables.
    std::string importedDirectly(const std::string& old, const std::string& dump) {
        const std::string other = env.startProject("qvrn-direct");
        env.mysql(other, old);
        writeFileAtomically(env.root() / "direct.sql", dump);
        docker.importSQLFile(site.path().string(), "qvrn-direct", (env.root() / "direct.sql").string());
        return databaseSnapshot(env, other);
    }
    void importDump(const std::string& dump) {
        writeFileAtomically(env.root() / "dump.sql", dump);
        const DatabaseSwap swap(docker, site, progress, {});
        swap.removeLeftovers();
        const LocalDatabaseBackup backup(docker, site);
        swap.import(env.root() / "dump.sql", backup);
    }

    TestEnvironment env;
    ShellRunner runner;
    DockerCLI docker;
    SyncProgress progress;
    Site site;
    std::string database;
};

TEST_F(DatabaseSwapTest, TheResultIsWhatImportingOverTheTablesGives) {
    sql(kOldTables);
    const std::string expected = importedDirectly(kOldTables, kDump);

    importDump(kDump);

    EXPECT_EQ(databaseSnapshot(env, database), expected);
    EXPECT_EQ(sql("SHOW TABLES"), "wp_keep\nwp_new\nwp_posts\n");
    EXPECT_EQ(scratchTables(env, database), "");
    EXPECT_TRUE(logged("Swapped 2 imported tables into the local database at once.")) << testing::PrintToString(log());
}

TEST_F(DatabaseSwapTest, ScratchTablesOfAKilledRunGoBeforeTheCopyIsTaken) {
    sql(kOldTables +
        "CREATE TABLE `qvrn$new_wp_posts` (ID int);\nCREATE TABLE `qvrn$old_wp_keep` (k int);\n"
        "CREATE VIEW `qvrn$old_view` AS SELECT 1;\n");

    importDump(kDump);

    EXPECT_EQ(scratchTables(env, database), "");
    EXPECT_EQ(log().front(), "Removed 3 scratch tables left by an interrupted import.");
    for (const auto& entry : fs::directory_iterator(site.path())) {
        if (entry.path().filename().string().starts_with(LocalDatabaseBackup::filePrefix)) {
            EXPECT_EQ(readFile(entry.path()).find("qvrn$"), std::string::npos);
        }
    }
}

TEST_F(DatabaseSwapTest, ADumpWithATriggerIsImportedOverTheTablesAndSaysSo) {
    sql(kOldTables);
    const std::string dump = kDump +
                             "CREATE TRIGGER wp_new_up BEFORE INSERT ON wp_new FOR EACH ROW SET NEW.n = 9;\n"
                             "INSERT INTO wp_new VALUES (1);\n";
    const std::string expected = importedDirectly(kOldTables, dump);

    importDump(dump);

    EXPECT_TRUE(
        logged("The imported tables cannot be swapped in at once (it holds CREATE TRIGGER statements): "
               "importing over the local database."))
        << testing::PrintToString(log());
    EXPECT_EQ(databaseSnapshot(env, database), expected);
    EXPECT_EQ(sql("SELECT n FROM wp_new ORDER BY n"), "5\n9\n");
}

TEST_F(DatabaseSwapTest, AFailedImportLeavesTheTablesAsTheyWere) {
    sql(kOldTables);
    const std::string before = databaseSnapshot(env, database);
    try {
        importDump(kDump.substr(0, kDump.find("(3,")));
        FAIL() << "imported";
    } catch (const DockerError& error) {
        ASSERT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        EXPECT_NE(error.output().find("Local database left as it was; a copy is in " + site.path().string() + "/"),
                  std::string::npos)
            << error.output();
    }
    EXPECT_EQ(databaseSnapshot(env, database), before);
    EXPECT_EQ(scratchTables(env, database), "");
    EXPECT_TRUE(log().back().starts_with("Local database left as it was; a copy is in ")) << log().back();
}

// A killed client writes nothing to standard error; the failure still says how it ended.
TEST_F(DatabaseSwapTest, ARestoreThatFailsSaysWhy) {
    sql(kOldTables);
    writeFileAtomically(env.root() / "dump.sql",
                        "CREATE TRIGGER t BEFORE INSERT ON wp_keep FOR EACH ROW SET "
                        "NEW.k = 1;\nDROP TABLE wp_posts;\nbroken;\n");
    const DatabaseSwap swap(docker, site, progress, {});
    const LocalDatabaseBackup backup(docker, site);
    env.failDocker("exec-mysql-client", 137, "", 2);
    try {
        swap.import(env.root() / "dump.sql", backup);
        FAIL() << "imported";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.output(), "the command ended with code 137 and no message\nRestoring the local database from " +
                                      backup.path().string() +
                                      " failed: Docker command failed: the command ended with code 137 and no message");
    }
}

TEST_F(DatabaseSwapTest, APullKilledAnywhereLeavesTheOldTablesOrTheNew) {
    test::FakePluginServer server;
    const int rows = 300;
    server.setDump(test::swapRowsDump(rows));
    server.configure({{"dump_gzip", false}});
    sql(test::swapOldTables());
    const std::string before = databaseSnapshot(env, database);
    const std::string after = importedDirectly(test::swapOldTables(), test::swapRowsDump(rows));

    for (const test::SwapKillPoint& point : test::swapKillPoints(rows)) {
        SCOPED_TRACE(point.name);
        const bool killed = test::runUntilKilled(
            [&] {
                SyncClient client{server.remoteUrl(), server.apiKey()};
                SyncProgress childProgress;
                DatabaseSync::Seams seams;
                if (!point.checkpoint.empty()) seams.swapCheckpoint = test::killGroupAt(point.checkpoint);
                DatabaseSync(client, childProgress, docker, seams).pull(site, server.remoteUrl());
            },
            test::swapPointReached(env, database, point));
        EXPECT_TRUE(killed);
        const std::string now = databaseSnapshot(env, database);
        EXPECT_TRUE(now == before || now == after) << now;
        if (!point.checkpoint.empty()) {
            EXPECT_EQ(now, point.checkpoint == "swapped" ? after : before);
        }
        // Once the import began, the next start has something to say.
        const std::vector<InterruptedWork> found = InterruptedWork::find(env.sitesRoot(), {site});
        if (!point.table.empty() || !point.checkpoint.empty()) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].kind, InterruptedWork::Kind::swappedImport);
        }

        // The next pull clears what the killed one left, and the database is the new one.
        progress.reset();
        SyncClient client{server.remoteUrl(), server.apiKey()};
        DatabaseSync(client, progress, docker).pull(site, server.remoteUrl());
        EXPECT_EQ(databaseSnapshot(env, database), after);
        EXPECT_EQ(scratchTables(env, database), "");
        EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
        sql("DROP TABLE wp_a, wp_b, wp_keep;\n" + test::swapOldTables());
    }
}

}  // namespace
}  // namespace qvrn
