#include "transfer/DatabaseSwap.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/Site.h"
#include "sqldump/DumpQuotingUnreadable.h"
#include "sqldump/ScratchImportScan.h"
#include "support/CollatedObjects.h"
#include "support/DatabaseSnapshot.h"
#include "support/FakePluginServer.h"
#include "support/KilledChild.h"
#include "support/SiteDatabaseTest.h"
#include "support/SwapKillPoints.h"
#include "support/TestEnvironment.h"
#include "sync/OperationCancelled.h"
#include "sync/SyncClient.h"
#include "sync/SyncProgress.h"
#include "transfer/DatabaseSync.h"
#include "transfer/InterruptedWork.h"
#include "transfer/LocalDatabaseBackup.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stop_token>
#include <thread>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::databaseSnapshot;
using test::scratchDatabases;
using test::scratchTables;
using test::swapSnapshot;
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

class DatabaseSwapTest : public test::SiteDatabaseTest {
protected:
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
        return swapSnapshot(env, other);
    }
    void importDump(const std::string& dump, DatabaseSwap::Seams seams = {}) {
        writeFileAtomically(env.root() / "dump.sql", dump);
        const DatabaseSwap swap(docker, site, progress, std::move(seams));
        swap.removeLeftovers();
        const LocalDatabaseBackup backup(docker, site);
        swap.import(env.root() / "dump.sql", backup);
    }
};

TEST_F(DatabaseSwapTest, TheResultIsWhatImportingOverTheTablesGives) {
    sql(kOldTables);
    const std::string expected = importedDirectly(kOldTables, kDump);

    importDump(kDump);

    EXPECT_EQ(swapSnapshot(env, database), expected);
    EXPECT_EQ(sql("SHOW TABLES"), "wp_keep\nwp_new\nwp_posts\n");
    EXPECT_EQ(scratchTables(env, database), "");
    EXPECT_EQ(scratchDatabases(env, database), "");
    EXPECT_TRUE(logged("Swapped 2 imported tables into the local database at once.")) << testing::PrintToString(log());
}

// A scan made while the file was written saves reading it again, but stands for the file
// only when it read as many bytes, for the site's own database.
TEST_F(DatabaseSwapTest, AScanOfTheDumpStandsForItOnlyWhenItReadTheSameBytesCountForTheSameDatabase) {
    sql(kOldTables);
    const auto scanOf = [](const std::string& text, const std::string& own) {
        ScratchImportScan scan(own);
        scan.feed(text);
        return scan.finish();
    };
    // As long as the dump, with a client command where the dump has none.
    const std::string command = "\\! ls" + std::string(kDump.size() - 6, ' ') + "\n";
    ASSERT_EQ(command.size(), kDump.size());
    struct Case {
        const char* name;
        ScannedDump scanned;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"the same size for the same database", scanOf(command, database), true},
        {"another database", scanOf(command, database + "_other"), false},
        {"another size", scanOf(command + "\n", database), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileAtomically(env.root() / "dump.sql", kDump);
        const DatabaseSwap swap(docker, site, progress, {});
        swap.removeLeftovers();
        const LocalDatabaseBackup backup(docker, site);
        try {
            swap.import(env.root() / "dump.sql", backup, &c.scanned);
            EXPECT_FALSE(c.trusted) << "imported";
        } catch (const DockerError& error) {
            EXPECT_TRUE(c.trusted) << error.what();
            EXPECT_EQ(error.errorCase(), DockerError::Case::clientCommandInSQL);
            EXPECT_EQ(error.output(), "line 1: \\!");
            EXPECT_EQ(sql("SHOW TABLES"), "wp_gone\nwp_keep\nwp_posts\n");
        }
    }
    EXPECT_EQ(sql("SHOW TABLES"), "wp_keep\nwp_new\nwp_posts\n");
}

// The copy taken before an import gives back what an import may replace: routines and
// events too, with their definers, whoever they are.
TEST_F(DatabaseSwapTest, TheCopyOfTheLocalDatabaseGivesBackItsRoutinesAndEvents) {
    sql(test::collatedObjectsSql(database));
    const std::string before = test::showCreateAll(env, database);
    const std::string definers = test::definers(env, database);
    const LocalDatabaseBackup backup(docker, site);
    try {
        backup.guard(
            [&] {
                // What an import cut short may leave.
                test::emptyDatabase(env, database);
                throw DockerError::commandFailed("cut short");
            },
            progress);
        FAIL() << "imported";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.output(), "cut short\nLocal database restored from " + backup.path().string());
    }
    EXPECT_EQ(test::showCreateAll(env, database), before);
    EXPECT_EQ(test::definers(env, database), definers);
}

// A run killed inside a statement that gave the site's database the collation a routine was
// made under leaves it so: the next run puts the database's own back before anything else,
// and asks for it anew before it imports.
TEST_F(DatabaseSwapTest, ARunKilledWhileTheDatabaseHadAnotherCollationPutsItsOwnBack) {
    sql(test::collatedObjectsSql(database));
    const std::string source = test::showCreateAll(env, database);
    const std::string dump = test::dumpToolDump(database);
    test::emptyDatabase(env, database);
    struct Killed {};
    try {
        importDump(dump, {[](std::string_view point) {
                              if (point == "swapped") throw Killed{};
                          },
                          {}});
        FAIL() << "not killed";
    } catch (const Killed&) {
    }
    sql("ALTER DATABASE `" + database + "` COLLATE latin1_german1_ci");

    const DatabaseSwap swap(docker, site, progress, {});
    swap.removeLeftovers();
    EXPECT_EQ(test::showCreateAll(env, database), source);
    const LocalDatabaseBackup backup(docker, site);
    swap.import(env.root() / "dump.sql", backup);
    EXPECT_EQ(test::showCreateAll(env, database), source);
    EXPECT_EQ(scratchDatabases(env, database), "");
}

TEST_F(DatabaseSwapTest, ScratchTablesOfAKilledRunGoBeforeTheCopyIsTaken) {
    sql(kOldTables +
        "CREATE TABLE `qvrn$new_wp_posts` (ID int);\nCREATE TABLE `qvrn$old_wp_keep` (k int);\n"
        "CREATE VIEW `qvrn$old_view` AS SELECT 1;\n");
    env.mysql("", "CREATE DATABASE `" + DatabaseSwap::newDatabase(database) + "`;\nCREATE TABLE `" +
                      DatabaseSwap::newDatabase(database) + "`.wp_posts (ID int);\n");

    importDump(kDump);

    EXPECT_EQ(scratchTables(env, database), "");
    EXPECT_EQ(scratchDatabases(env, database), "");
    EXPECT_EQ(log().at(0), "Removed 3 scratch tables left by an interrupted import.");
    EXPECT_EQ(log().at(1), "Removed the scratch databases left by an interrupted import.");
    for (const auto& entry : fs::directory_iterator(site.path())) {
        if (entry.path().filename().string().starts_with(LocalDatabaseBackup::filePrefix)) {
            EXPECT_EQ(readFile(entry.path()).find("qvrn$"), std::string::npos);
        }
    }
}

// Dumps that once went over the live tables: the result is the direct import's, reached by
// one swap, and the triggers and views are created after it.
TEST_F(DatabaseSwapTest, DumpsWithKeysTriggersAndViewsAreSwappedInWhole) {
    for (const test::SwapDump& dump : test::swapDumps(3)) {
        SCOPED_TRACE(dump.name);
        sql(dump.old);
        const std::string expected = importedDirectly(dump.old, dump.directDump());
        progress.reset();

        importDump(dump.dump);

        EXPECT_EQ(swapSnapshot(env, database), expected);
        EXPECT_EQ(scratchTables(env, database), "");
        EXPECT_EQ(scratchDatabases(env, database), "");
        EXPECT_TRUE(logged("Swapped 2 imported tables into the local database at once."))
            << testing::PrintToString(log());
        EXPECT_EQ(std::ranges::any_of(log(),
                                      [](const std::string& line) {
                                          return line.starts_with("Created ") &&
                                                 line.ends_with(
                                                     " of the dump's triggers, views, routines and events in the local "
                                                     "database.");
                                      }),
                  dump.replays)
            << testing::PrintToString(log());
        // Said once for the whole dump.
        EXPECT_EQ(std::ranges::count_if(log(),
                                        [](const std::string& line) {
                                            return line.starts_with("Left out the dump's ") &&
                                                   line.find(" DEFINER clauses") != std::string::npos;
                                        }),
                  dump.name == "definers" ? 1 : 0)
            << testing::PrintToString(log());
        // Created as the site's own account, as the plain import makes them.
        if (dump.replays) {
            const std::string account =
                docker.querySQL(site.path().string(), site.composeProjectName(), "SELECT CURRENT_USER()");
            EXPECT_EQ(test::definers(env, database), account);
        }
        EXPECT_FALSE(fs::exists(site.path() / DatabaseSwap::replayFileName));
        EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
        test::emptyDatabase(env, database);
        test::emptyDatabase(env, env.databaseName("qvrn-direct"));
    }
}

TEST_F(DatabaseSwapTest, ATriggerRunsOnTheRowsInsertedAfterIt) {
    const test::SwapDump dump = test::swapDumps(2).at(2);
    sql(dump.old);
    importDump(dump.dump);
    EXPECT_EQ(sql("SELECT v FROM wp_a ORDER BY id"), "new\nnew\nlate;+\n");
    sql("INSERT INTO wp_a VALUES (5, 'now')");
    EXPECT_EQ(sql("SELECT v FROM wp_a WHERE id = 5"), "now;+\n");
}

TEST_F(DatabaseSwapTest, AFailedImportLeavesTheTablesAsTheyWere) {
    sql(kOldTables);
    const std::string before = swapSnapshot(env, database);
    try {
        importDump(kDump.substr(0, kDump.find("(3,")));
        FAIL() << "imported";
    } catch (const DockerError& error) {
        ASSERT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        EXPECT_TRUE(error.output().ends_with("\nLocal database left as it was.")) << error.output();
    }
    EXPECT_EQ(swapSnapshot(env, database), before);
    EXPECT_EQ(scratchTables(env, database), "");
    EXPECT_EQ(scratchDatabases(env, database), "");
    EXPECT_EQ(log().back(), "Local database left as it was.");
    EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
}

// What the scratch import shows of a dump that cannot be imported whole is told in words.
// Rows added to a table the dump does not create would replace that table's rows. The
// site's tables have stand-ins in the scratch database, so a dump that creates one of them
// without dropping it first meets it there.
TEST_F(DatabaseSwapTest, ADumpTheScratchImportShowsCannotGoInWholeIsRefusedInWords) {
    sql(kOldTables);
    const std::string before = swapSnapshot(env, database);
    struct Case {
        std::string dump;
        std::string words;
    };
    const std::vector<Case> cases = {
        {kDump + "INSERT INTO wp_keep VALUES (8);\n",
         "The dump adds rows to tables it does not create (wp_keep): it cannot be imported whole."},
        {"CREATE TABLE `wp_new` (`n` int);\n\nCREATE TABLE `wp_posts` (`ID` int);\n",
         "The dump creates the table wp_posts (line 3) over an existing one without dropping it first: it cannot be "
         "imported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        try {
            importDump(c.dump);
            FAIL() << "imported";
        } catch (const DockerError& error) {
            ASSERT_EQ(error.errorCase(), DockerError::Case::importRefused);
            EXPECT_EQ(error.what(), c.words + "\nLocal database left as it was.");
        }
        EXPECT_EQ(swapSnapshot(env, database), before);
        EXPECT_EQ(scratchDatabases(env, database), "");
    }
}

// The filter in front of the client refuses a batch it cannot read for certain: nothing of it
// stays, neither the scratch databases nor the copy nor a mark of an interrupted import.
TEST_F(DatabaseSwapTest, ABatchTheFilterCannotReadLeavesNothingBehind) {
    sql(kOldTables);
    const std::string before = swapSnapshot(env, database);
    EXPECT_THROW(importDump(kDump + "DELIMITER ;;\nSET sql_mode = 'NO_BACKSLASH_ESCAPES'; SELECT 'C:\\\\';;\n"),
                 DumpQuotingUnreadable);
    EXPECT_EQ(swapSnapshot(env, database), before);
    EXPECT_EQ(scratchDatabases(env, database), "");
    EXPECT_EQ(log().back(), "Local database left as it was.");
    EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
    for (const auto& entry : fs::directory_iterator(site.path())) {
        EXPECT_EQ(entry.path().filename().string().find("qvrn-database-backup-"), std::string::npos) << entry.path();
    }
}

// The dump runs with the scratch database as its default one: a statement naming another
// database would write past the swap.
TEST_F(DatabaseSwapTest, ADumpThatNamesAnotherDatabaseIsRefusedBeforeAnythingIsImported) {
    sql(kOldTables);
    const std::string before = swapSnapshot(env, database);
    const std::string other = "`qvrn_other`";
    struct Case {
        std::string sql;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"USE " + other + ";\n", "USE " + other},
        {"/*!40000 USE " + other + " */;\n", "USE " + other},
        {"CREATE DATABASE qvrn_other;\n", "CREATE DATABASE qvrn_other"},
        {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + database + "_2`;\n",
         "CREATE DATABASE IF NOT EXISTS `" + database + "_2`"},
        {"INSERT INTO " + other + ".`wp_posts` VALUES (9,'past the swap');\n", "INSERT INTO " + other + ".`wp_posts`"},
        {"/*!40000 ALTER TABLE " + other + ".`wp_keep` DISABLE KEYS */;\n", "ALTER TABLE " + other + ".`wp_keep`"},
        {"DROP TABLE IF EXISTS `wp_new`, qvrn_other.wp_keep;\n", "DROP TABLE IF EXISTS `wp_new`, qvrn_other.wp_keep"},
        {"LOCK TABLES `" + database + "`.`wp_new` WRITE, " + other + ".`wp_keep` WRITE;\n",
         "LOCK TABLES `wp_new` WRITE, " + other + ".`wp_keep`"},
        {"CREATE TABLE qvrn_other.wp_x (a int);\n", "CREATE TABLE qvrn_other.wp_x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        progress.reset();
        try {
            importDump(kDump + c.sql);
            FAIL() << "imported";
        } catch (const DockerError& error) {
            ASSERT_EQ(error.errorCase(), DockerError::Case::importRefused);
            EXPECT_EQ(error.what(), "The dump names another database (line 11: " + c.words +
                                        "): it cannot be imported whole.\nLocal database left as it was.");
        }
        EXPECT_EQ(swapSnapshot(env, database), before);
        EXPECT_EQ(scratchTables(env, database), "");
        EXPECT_EQ(scratchDatabases(env, database), "");
        EXPECT_EQ(env.mysql("", "SHOW DATABASES LIKE 'qvrn\\_other'"), "");
        EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
    }
}

// A dump of several databases names the site's own before its tables, and may name it with
// them: that is the database the import goes into.
TEST_F(DatabaseSwapTest, ADumpNamingTheSitesOwnDatabaseIsImportedIntoIt) {
    const std::string own = "`" + database + "`";
    const std::string value = "(4,'USE " + own + "; INSERT INTO " + own + ".t')";
    const std::string expected = importedDirectly(
        kOldTables, kDump + "INSERT INTO `wp_posts` VALUES " + value + ";\nINSERT INTO `wp_new` VALUES (6);\n");
    sql(kOldTables);
    progress.reset();

    importDump("/*!40101 SET NAMES utf8mb4 */;\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ " + own +
               " /*!40100 DEFAULT CHARACTER SET utf8mb4 */;\n\nUSE " + own + ";\n" + kDump + "/*!40000 USE " + own +
               " */;\nINSERT INTO " + own + ".`wp_posts` VALUES " + value + ";\nINSERT INTO " + database +
               ".wp_new VALUES (6);\n");

    EXPECT_EQ(swapSnapshot(env, database), expected);
    EXPECT_TRUE(logged("Swapped 2 imported tables into the local database at once.")) << testing::PrintToString(log());
    EXPECT_EQ(scratchDatabases(env, database), "");
}

// A line the client would take as its own command is refused as that, whichever database it names.
TEST_F(DatabaseSwapTest, TheClientsOwnUseIsRefusedAsACommandOfTheClient) {
    sql(kOldTables);
    const std::string before = swapSnapshot(env, database);
    for (const std::string& line : std::vector<std::string>{"use " + database + "\nINSERT INTO wp_new VALUES (6);\n",
                                                            "use qvrn_other\nINSERT INTO wp_new VALUES (6);\n"}) {
        SCOPED_TRACE(line);
        try {
            importDump(kDump + line);
            FAIL() << "imported";
        } catch (const DockerError& error) {
            EXPECT_EQ(error.errorCase(), DockerError::Case::clientCommandInSQL) << error.what();
        }
        EXPECT_EQ(swapSnapshot(env, database), before);
        EXPECT_EQ(scratchDatabases(env, database), "");
    }
}

// The dump runs as an account that the server lets into the scratch database alone: what
// no reading of the text finds is refused by the server, and the live tables stay.
TEST_F(DatabaseSwapTest, StatementsReachingTheLiveDatabaseAreRefusedByTheServer) {
    sql(kOldTables);
    const std::string before = swapSnapshot(env, database);
    // Named so that no reading of the text takes it for the site's own database (which the
    // dump may name, meaning the scratch one): the server alone stands in the way.
    const std::string live = "`" + database + "`/**/.wp_posts";
    const std::vector<std::string> statements = {
        "CREATE VIEW v1 AS SELECT title FROM " + live + ";\nINSERT INTO v1 VALUES ('x');\n",
        "CREATE TRIGGER t1 BEFORE INSERT ON wp_new FOR EACH ROW DELETE FROM " + live +
            ";\nINSERT INTO wp_new VALUES (9);\n",
        "CREATE PROCEDURE p() DELETE FROM " + live + ";\nCALL p();\n",
        // Text a routine prepares and runs; outside a routine the readers refuse it first.
        "DELIMITER $$\nCREATE PROCEDURE p() BEGIN PREPARE s FROM 'DELETE FROM " + live +
            "'; EXECUTE s; END$$\nDELIMITER ;\nCALL p();\n",
        "DELIMITER $$\nCREATE PROCEDURE p() EXECUTE IMMEDIATE 'DELETE FROM " + live + "'$$\nDELIMITER ;\nCALL p();\n",
        "UPDATE wp_new JOIN " + live + " s SET s.title = 'changed';\n",
        "DELETE s FROM wp_new JOIN " + live + " s;\n",
        "SET STATEMENT max_statement_time = 100 FOR DELETE FROM " + live + ";\n",
        "DELIMITER $$\nBEGIN NOT ATOMIC DELETE FROM " + live + "; END$$\nDELIMITER ;\n",
    };
    for (const std::string& statement : statements) {
        SCOPED_TRACE(statement);
        progress.reset();
        try {
            importDump(kDump + statement);
            FAIL() << "imported";
        } catch (const DockerError& error) {
            EXPECT_NE(error.output().find("denied"), std::string::npos) << error.output();
            EXPECT_EQ(error.output().find("another database"), std::string::npos) << error.output();
        }
        EXPECT_EQ(swapSnapshot(env, database), before);
        EXPECT_EQ(log().back(), "Local database left as it was.");
        EXPECT_EQ(scratchDatabases(env, database), "");
        EXPECT_EQ(test::importAccounts(env, database), "");
    }
}

// The import's account, and every grant it had, go with the import; its password is read
// inside the container and shows in no argument list.
TEST_F(DatabaseSwapTest, TheImportsAccountGoesWithItAndItsPasswordIsNoArgument) {
    sql(kOldTables);
    env.clearDockerCalls();
    importDump(kDump);
    EXPECT_THROW(importDump(kDump + "INSERT INTO wp_keep VALUES (8);\n"), DockerError);

    EXPECT_EQ(test::importAccounts(env, database), "");
    bool importedAsItsAccount = false;
    for (const test::FakeDockerCall& call : env.dockerCalls()) {
        for (std::size_t at = 0; at < call.argv.size(); ++at) {
            // The passwords the import makes: 40 hex digits and a fixed end.
            EXPECT_FALSE(call.argv[at].size() == 44 && call.argv[at].ends_with("Qv-7")) << call.argv[at];
            if (call.argv[at] == DatabaseSwap::importUser(database)) importedAsItsAccount = true;
        }
    }
    EXPECT_TRUE(importedAsItsAccount);
}

// Names, strings and comments that only look like another database's.
TEST_F(DatabaseSwapTest, ADumpOfItsOwnDatabaseIsImportedWhateverItsTextHolds) {
    const std::vector<std::string> extras = {
        "INSERT INTO `wp_new` VALUES (6) /* USE wordpress; INSERT INTO `db`.`t` VALUES (1); */;\n",
        "-- USE wordpress;\n# DROP DATABASE wordpress;\n/*!40000 ALTER TABLE `wp_new` DISABLE KEYS */;\n"
        "INSERT INTO `wp_new` VALUES (6);\n/*!40000 ALTER TABLE `wp_new` ENABLE KEYS */;\n",
        "CREATE TABLE `wp.posts` (`a` text, `b` text);\nLOCK TABLES `wp.posts` WRITE;\n"
        "INSERT INTO `wp.posts` VALUES ('USE " +
            database + "; DROP DATABASE x;','it\\'s; USE wordpress; ');\nUNLOCK TABLES;\n",
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_BACKSLASH_ESCAPES' */;\n"
        "CREATE TABLE `wp.posts` (`a` text, `b` text);\n"
        "INSERT INTO `wp.posts` VALUES ('C:\\', 'x; USE wordpress; INSERT INTO db.t VALUES (1); ');\n"
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n",
    };
    for (const std::string& extra : extras) {
        SCOPED_TRACE(extra);
        sql(kOldTables);
        progress.reset();

        importDump(kDump + extra);

        EXPECT_TRUE(logged("Swapped " + std::string(extra.find("`wp.posts`") == std::string::npos ? "2" : "3") +
                           " imported tables into the local database at once."))
            << testing::PrintToString(log());
        EXPECT_EQ(scratchDatabases(env, database), "");
        test::emptyDatabase(env, database);
    }
}

// Stopping (as quitting does) ends the client at once and leaves the old database.
TEST_F(DatabaseSwapTest, AStopDuringTheImportEndsItAndLeavesTheOldTables) {
    const int rows = 20000;
    sql(test::swapOldTables());
    const std::string before = swapSnapshot(env, database);
    std::stop_source stop;
    std::jthread stopper([&](std::stop_token ended) {
        const auto reached = test::swapPointReached(env, database, {"", "", "wp_a", 1});
        while (!ended.stop_requested() && !reached()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    DatabaseSwap::Seams seams;
    seams.stop = stop.get_token();
    EXPECT_THROW(importDump(test::swapRowsDump(rows), seams), OperationCancelled);
    EXPECT_EQ(swapSnapshot(env, database), before);
    EXPECT_EQ(scratchDatabases(env, database), "");
    EXPECT_TRUE(logged("Local database left as it was."));
}

// A stop asked for once the client is done but before the swap keeps the old database too.
TEST_F(DatabaseSwapTest, AStopBeforeTheSwapKeepsTheOldTables) {
    sql(kOldTables);
    const std::string before = swapSnapshot(env, database);
    std::stop_source stop;
    DatabaseSwap::Seams seams;
    seams.stop = stop.get_token();
    seams.checkpoint = [&](std::string_view point) {
        if (point == "imported") stop.request_stop();
    };
    EXPECT_THROW(importDump(kDump, seams), OperationCancelled);
    EXPECT_EQ(swapSnapshot(env, database), before);
    EXPECT_EQ(scratchDatabases(env, database), "");
    EXPECT_EQ(test::importAccounts(env, database), "");
    EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
}

// The last steps before the RENAME (the replay file, the triggers taken off the scratch
// tables) still give way to a stop: until the tables are in place, a stop keeps the old
// database, as the progress says until then.
TEST_F(DatabaseSwapTest, AStopRightBeforeTheRenameKeepsTheOldTables) {
    const test::SwapDump dump = test::swapDumps(20).at(2);
    ASSERT_EQ(dump.name, "a trigger");
    const std::string scratchTriggers = "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" +
                                        DatabaseSwap::newDatabase(database) + "'";
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "not stopped");
        sql(dump.old);
        const std::string before = swapSnapshot(env, database);
        progress.reset();
        std::stop_source stop;
        std::vector<std::string> seen;
        DatabaseSwap::Seams seams;
        seams.stop = stop.get_token();
        seams.checkpoint = [&](std::string_view point) {
            if (point == "imported") seen.push_back("imported, triggers " + sql(scratchTriggers));
            if (point == "renaming") {
                seen.push_back("renaming, triggers " + sql(scratchTriggers) + ", replay file " +
                               (fs::exists(site.path() / DatabaseSwap::replayFileName) ? "written" : "missing") +
                               (progress.databaseSwapped() ? ", in place" : ", not in place"));
                if (stopped) stop.request_stop();
            }
            if (point == "swapped") seen.push_back(progress.databaseSwapped() ? "swapped, in place" : "swapped");
        };
        if (stopped) {
            EXPECT_THROW(importDump(dump.dump, seams), OperationCancelled);
        } else {
            importDump(dump.dump, seams);
        }
        std::vector<std::string> expected{"imported, triggers 1\n",
                                          "renaming, triggers 0\n, replay file written, not in place"};
        if (!stopped) expected.push_back("swapped, in place");
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(progress.databaseSwapped(), !stopped);
        if (stopped) {
            EXPECT_EQ(swapSnapshot(env, database), before);
        }
        EXPECT_EQ(scratchDatabases(env, database), "");
        EXPECT_EQ(test::importAccounts(env, database), "");
        // The dump's triggers are not created over tables that never came in.
        EXPECT_FALSE(fs::exists(site.path() / DatabaseSwap::replayFileName));
        EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
        test::emptyDatabase(env, database);
    }
}

// The server finishes a RENAME once it has it, whatever becomes of the client: from the moment
// it is sent, the tables count as put in place, and a stop lets the import finish. A RENAME
// the server refuses leaves the old tables, and they count as such again.
TEST_F(DatabaseSwapTest, TheTablesCountAsPutInPlaceFromTheMomentTheirSwapIsSent) {
    class WatchedDocker : public DockerCLI {
    public:
        using DockerCLI::DockerCLI;
        std::string querySQLAsRoot(const std::string& sitePath, const std::string& project,
                                   const std::string& sql) override {
            if (sql.starts_with("RENAME TABLE") && onRename) onRename();
            return DockerCLI::querySQLAsRoot(sitePath, project, sql);
        }
        std::function<void()> onRename;
    };
    WatchedDocker watched(runner, env.dockerPath(), "");
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "sent");
        sql(kOldTables);
        const std::string before = swapSnapshot(env, database);
        progress.reset();
        std::vector<bool> inPlaceWhileSent;
        watched.onRename = [&] {
            inPlaceWhileSent.push_back(progress.databaseSwapped());
            if (refused) throw DockerError::commandFailed("ERROR 1146 (42S02): Table 'wp_posts' doesn't exist");
        };
        writeFileAtomically(env.root() / "dump.sql", kDump);
        const DatabaseSwap swap(watched, site, progress, {});
        const LocalDatabaseBackup backup(watched, site);
        if (refused) {
            EXPECT_THROW(swap.import(env.root() / "dump.sql", backup), DockerError);
            EXPECT_EQ(swapSnapshot(env, database), before);
        } else {
            swap.import(env.root() / "dump.sql", backup);
        }
        EXPECT_EQ(inPlaceWhileSent, std::vector<bool>{true});
        EXPECT_EQ(progress.databaseSwapped(), !refused);
        test::emptyDatabase(env, database);
    }
}

// A run that ends where a kill would end it (nothing of it cleans up) leaves its marker; the
// next start's words follow what the database shows, not how far the marker says the run
// meant to get: before the RENAME the marker already speaks of creating the triggers.
TEST_F(DatabaseSwapTest, TheWordsOfAnInterruptedImportFollowWhatTheDatabaseShows) {
    struct Killed {};
    const test::SwapDump dump = test::swapDumps(20).at(2);
    ASSERT_EQ(dump.name, "a trigger");
    for (const std::string point : {"renaming", "swapped"}) {
        SCOPED_TRACE(point);
        sql(dump.old);
        DatabaseSwap::Seams seams;
        seams.checkpoint = [&](std::string_view reached) {
            if (reached == point) throw Killed{};
        };
        EXPECT_THROW(importDump(dump.dump, seams), Killed);

        std::vector<InterruptedWork> found = InterruptedWork::find(env.sitesRoot(), {site});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, InterruptedWork::Kind::unfinishedReplay);
        EXPECT_EQ(found[0].tablesInPlace, std::nullopt);
        found[0].look(docker, site);
        const bool inPlace = point == "swapped";
        EXPECT_EQ(found[0].tablesInPlace, inPlace);
        EXPECT_NE(found[0].message().find(inPlace ? "interrupted after its tables were in place: some of its triggers"
                                                  : "interrupted before its tables were put in place: the site keeps "
                                                    "its previous database."),
                  std::string::npos)
            << found[0].message();

        // A database that cannot be asked leaves the words open.
        InterruptedWork unasked = InterruptedWork::find(env.sitesRoot(), {site}).at(0);
        Site elsewhere = site;
        elsewhere.slug = "elsewhere";
        unasked.look(docker, elsewhere);
        EXPECT_EQ(unasked.tablesInPlace, std::nullopt);
        EXPECT_NE(unasked.message().find("the previous one or the imported one"), std::string::npos);

        progress.reset();
        importDump(dump.dump);
        EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
        test::emptyDatabase(env, database);
    }
}

// One dump of test::swapDumps() each, for a program that runs each test under a time limit.
class DatabaseSwapKillTest : public DatabaseSwapTest, public ::testing::WithParamInterface<std::size_t> {};

// The plain dump goes through a whole pull; the others through the swap alone, so that
// nothing but the swap reads them.
TEST_P(DatabaseSwapKillTest, AnImportKilledAnywhereLeavesTheOldTablesOrTheNew) {
    const int rows = 200;
    const test::SwapDump dump = test::swapDumps(rows).at(GetParam());
    test::FakePluginServer server;
    server.configure({{"dump_gzip", false}});
    server.setDump(dump.dump);
    const auto run = [&](SyncProgress& runProgress, const std::function<void(std::string_view)>& checkpoint) {
        if (GetParam() > 0) {
            DatabaseSwap::Seams seams;
            seams.checkpoint = checkpoint;
            writeFileAtomically(env.root() / "dump.sql", dump.dump);
            const DatabaseSwap swap(docker, site, runProgress, seams);
            swap.removeLeftovers();
            const LocalDatabaseBackup backup(docker, site);
            swap.import(env.root() / "dump.sql", backup);
            return;
        }
        SyncClient client{server.remoteUrl(), server.apiKey()};
        DatabaseSync::Seams seams;
        seams.swapCheckpoint = checkpoint;
        DatabaseSync(client, runProgress, docker, seams).pull(site, server.remoteUrl());
    };
    sql(dump.old);
    const std::string before = swapSnapshot(env, database);
    const std::string beforeTables = test::swapTablesSnapshot(env, database);
    const std::string after = importedDirectly(dump.old, dump.directDump());
    const std::string afterTables = test::swapTablesSnapshot(env, env.databaseName("qvrn-direct"));

    // The plain dump shows every point; the others the ones their objects make a difference at.
    for (const test::SwapKillPoint& point : test::swapKillPoints(rows, dump.replays)) {
        if (GetParam() > 0 && point.checkpoint.empty() && point.table != "wp_b") continue;
        SCOPED_TRACE(point.name);
        const bool killed = test::runUntilKilled(
            [&] {
                SyncProgress childProgress;
                run(childProgress, point.checkpoint.empty() ? nullptr : test::killGroupAt(point.checkpoint));
            },
            test::swapPointReached(env, database, point));
        EXPECT_TRUE(killed);
        const bool afterSwap = point.checkpoint == "swapped" || point.checkpoint == "replayed";
        EXPECT_EQ(test::swapTablesSnapshot(env, database), afterSwap ? afterTables : beforeTables);
        if (!afterSwap || !dump.replays) {
            EXPECT_EQ(swapSnapshot(env, database), afterSwap ? after : before);
        }

        // Once the import began, the next start has something to say.
        const std::vector<InterruptedWork> found = InterruptedWork::find(env.sitesRoot(), {site});
        if (!point.table.empty() || !point.checkpoint.empty()) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].kind, afterSwap && dump.replays ? InterruptedWork::Kind::unfinishedReplay
                                                               : InterruptedWork::Kind::swappedImport);
        }
        if (afterSwap && dump.replays) {
            // The next database operation creates what is missing before anything else.
            progress.reset();
            DatabaseSwap(docker, site, progress, {}).removeLeftovers();
            EXPECT_EQ(swapSnapshot(env, database), after);
            EXPECT_TRUE(
                logged("An interrupted import swapped its tables in: creating the dump's triggers, views, routines and "
                       "events."))
                << testing::PrintToString(log());
        }

        // The next import clears what the killed one left, and the database is the new one.
        progress.reset();
        run(progress, nullptr);
        EXPECT_EQ(swapSnapshot(env, database), after);
        EXPECT_EQ(scratchTables(env, database), "");
        EXPECT_EQ(scratchDatabases(env, database), "");
        EXPECT_TRUE(InterruptedWork::find(env.sitesRoot(), {site}).empty());
        test::emptyDatabase(env, database);
        sql(dump.old);
    }
}

std::string dumpName(const ::testing::TestParamInfo<std::size_t>& dumpInfo) {
    std::string name = test::swapDumps(1).at(dumpInfo.param).name;
    std::erase(name, ' ');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Dumps, DatabaseSwapKillTest, ::testing::Range<std::size_t>(0, test::swapDumps(1).size()),
                         dumpName);

}  // namespace
}  // namespace qvrn
