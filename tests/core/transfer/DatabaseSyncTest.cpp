/*
 * Tests DatabaseSync's pull and push of a site's database against a fake plugin server and a local
 * database run through Docker. Each test checks the progress log lines, the phases reported, the
 * SQL contents afterwards and that the private temp folder ends as it began. The fixture
 * subscribes to phase changes and snapshots the temp folder when it is built; each test then
 * arranges the server's dump or faults, runs pull or push, and compares. Several tests build their
 * own DatabaseSync with Seams that replace the free-space probe or the swap checkpoint, to drive
 * disk-space refusals and two concurrent pulls. Failure cases check that mysql never ran, which
 * backup copies remain and that local tables are unchanged.
 */
#include "transfer/DatabaseSync.h"

#include "platform/AtomicFile.h"
#include "platform/ByteCount.h"
#include "platform/DiskSpaceError.h"
#include "platform/Paths.h"
#include "platform/TempFiles.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/Site.h"
#include "support/CollatedObjects.h"
#include "support/FakePluginServer.h"
#include "support/LocalFileRefusal.h"
#include "support/ModeAndDelimiterDump.h"
#include "support/Patience.h"
#include "support/SiteDatabaseTest.h"
#include "support/SwapKillPoints.h"
#include "support/TestEnvironment.h"
#include "sync/SyncClient.h"
#include "sync/SyncError.h"
#include "sync/SyncProgress.h"
#include "transfer/SiteDatabaseLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::FakePluginServer;
using test::TestEnvironment;
using Lines = std::vector<std::string>;
using Phase = SyncProgress::Phase;

// Lists only the top-level entry names of the private temp folder. Set equality with the fixture's
// snapshot then shows that a run added no entry there and removed none.
std::set<std::string> tempFolderNames() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(privateTempFolder())) names.insert(entry.path().filename());
    return names;
}

std::string options(const std::string& remote) {
    return "CREATE TABLE `wp_options` (`option_id` bigint NOT NULL, `option_name` varchar(191), "
           "`option_value` longtext, PRIMARY KEY (`option_id`)) DEFAULT CHARSET=utf8mb4;\n"
           "INSERT INTO `wp_options` VALUES (1,'siteurl','" +
           remote + "'),(2,'widget','a:1:{s:1:\\\"u\\\";s:" + std::to_string(remote.size() + 2) + ":\\\"" + remote +
           "/x\\\";}');\n";
}

class DatabaseSyncTest : public test::SiteDatabaseTest {
protected:
    // The phase subscription and the temp-folder snapshot are both set up here, before any test
    // body runs, so seenPhases and tempBefore cover the whole test.
    DatabaseSyncTest() {
        phases = progress.subscribe([this](SyncProgress::Field field) {
            if (field == SyncProgress::Field::phase) seenPhases.push_back(progress.phase());
        });
        tempBefore = tempFolderNames();
    }
    // Looks through every recorded Docker call for an argument exactly equal to "mysql". Tests use
    // it to prove that a pull stopped before anything was imported.
    bool mysqlWasCalled() const {
        for (const auto& call : env.dockerCalls()) {
            if (std::find(call.argv.begin(), call.argv.end(), "mysql") != call.argv.end()) return true;
        }
        return false;
    }
    // The copies of the local database in the site folder.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> found;
        // Only names that begin with the prefix count, so marks that merely contain it are left
        // out.
        for (const auto& entry : fs::directory_iterator(site.path())) {
            if (entry.path().filename().string().starts_with("qvrn-database-backup-")) found.push_back(entry.path());
        }
        return found;
    }
    // The names of the copies and of the marks that keep them.
    Lines copiesAndMarks() const {
        Lines found;
        for (const auto& entry : fs::directory_iterator(site.path())) {
            const std::string name = entry.path().filename().string();
            // This uses find rather than starts_with, so any name containing the prefix is listed,
            // whether or not it begins with it.
            if (name.find("qvrn-database-backup-") != std::string::npos) found.push_back(name);
        }
        return found;
    }
    // Returns the SyncError's message, or the sentinel "no SyncError" when the pull succeeds; any
    // other exception type propagates and fails the test.
    std::string pullError() {
        try {
            sync.pull(site, remote);
        } catch (const SyncError& error) {
            return error.what();
        }
        return "no SyncError";
    }

    // Members are built in declaration order: the client reads the server's URL and key, and sync
    // uses the client together with the base fixture's progress and docker.
    FakePluginServer server;
    SyncClient client{server.remoteUrl(), server.apiKey()};
    DatabaseSync sync{client, progress, docker};
    std::string remote = server.remoteUrl();
    std::vector<Phase> seenPhases;
    // Held for the fixture's lifetime, beside the seenPhases vector that its callback fills.
    Subscription phases;
    std::set<std::string> tempBefore;
};

TEST_F(DatabaseSyncTest, PullImportsTheRemoteDumpUnderTheLocalAddress) {
    const std::string dump = options(remote);
    server.setDump(dump);

    // The address is passed with a trailing slash while the log lines below expect it without one,
    // so the pull must drop the slash.
    sync.pull(site, remote + "/");

    const Lines lines = log();
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Downloading database from " + remote + "...");
    // The compressed download's size is not known to the test, so only the form of this line is
    // matched.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("Downloaded [0-9.]+ (bytes|KB)"))) << lines[1];
    EXPECT_EQ(lines[2], "Decompressed to " + formatByteCount(static_cast<std::int64_t>(dump.size())));
    EXPECT_EQ(lines[3], "Rewriting URLs: " + remote + " -> http://localhost:8080");
    EXPECT_EQ(lines[4], "Importing database into local site...");
    EXPECT_EQ(lines[5], "Saved the local database to " + backups().at(0).string());
    // The dump creates a single table, so exactly one table is swapped in.
    EXPECT_EQ(lines[6], "Swapped 1 imported tables into the local database at once.");
    EXPECT_EQ(lines[7], "Database import complete.");
    EXPECT_EQ(seenPhases,
              (std::vector<Phase>{Phase::exportingDatabase, Phase::rewritingURLs, Phase::importingDatabase}));

    EXPECT_EQ(sql("SELECT option_value FROM wp_options ORDER BY option_id"),
              "http://localhost:8080\na:1:{s:1:\"u\";s:23:\"http://localhost:8080/x\";}\n");
    EXPECT_EQ(server.requestsTo("/database")[0]["query"]["tables"], "all");
    // The run leaves no download, inflated dump or rewritten copy behind in the temp folder.
    EXPECT_EQ(tempFolderNames(), tempBefore);
}

// Its values go in as the server reads the dump's delimiter and mode, too.
TEST_F(DatabaseSyncTest, PullTakesAnUncompressedDumpAsItIs) {
    // The helper's own dump is appended to the options dump, and its rows must come back exactly
    // as the helper expects.
    const test::ModeAndDelimiterDump modes = test::modeAndDelimiterDump(remote, "http://localhost:8080", database);
    const std::string dump = options(remote) + modes.dump;
    server.setDump(dump);
    server.configure({{"dump_gzip", false}});
    sync.pull(site, remote);
    // With gzip turned off, the downloaded size and the decompressed size both equal the dump's
    // length.
    EXPECT_EQ(log()[1], "Downloaded " + formatByteCount(static_cast<std::int64_t>(dump.size())));
    EXPECT_EQ(log()[2], "Decompressed to " + formatByteCount(static_cast<std::int64_t>(dump.size())));
    EXPECT_EQ(sql("SELECT option_value FROM wp_options WHERE option_id = 1"), "http://localhost:8080\n");
    EXPECT_EQ(sql("SELECT k, v, w FROM mode_rows ORDER BY k"), modes.rows);
}

TEST_F(DatabaseSyncTest, PullRefusesEmptyAndCorruptDumpsBeforeImporting) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"empty plain",
         [&] {
             // The comma operator runs both calls in one statement.
             server.setDump(""), server.configure({{"dump_gzip", false}});
         }},
        {"empty gzip",
         [&] {
             server.setDump(""), server.configure({{"dump_gzip", true}});
         }},
        {"corrupt gzip",
         [&] { server.injectFault("/database", test::fault::rawBytes("\x1f\x8b\x08garbage", "application/gzip")); }},
    };
    // Each case resets the progress log and the recorded Docker calls, so the log-size and mysql
    // checks apply to that case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress.reset();
        env.clearDockerCalls();
        c.arrange();
        EXPECT_EQ(pullError(), "Failed to decode response: Empty or invalid SQL dump");
        // Only the "Downloading" and "Downloaded" lines appear: the dump is refused before a
        // "Decompressed" line would be written.
        ASSERT_EQ(log().size(), 2u);
        EXPECT_TRUE(log()[1].starts_with("Downloaded "));
        EXPECT_FALSE(mysqlWasCalled());
        EXPECT_EQ(tempFolderNames(), tempBefore);
    }
}

TEST_F(DatabaseSyncTest, PullRefusesADumpThatInflatesBeyondTheDisk) {
    // The free space less its margin leaves room for 1000 bytes; the dump inflates to more.
    DatabaseSync::Seams seams;
    // 64 << 20 is the 64 MiB margin; the 1000 bytes above it are what the message reports as
    // usable room.
    seams.freeSpace = [](const std::filesystem::path&) { return (std::uint64_t{64} << 20) + 1000; };
    DatabaseSync tight{client, progress, docker, seams};
    // The options dump plus 5000 newlines inflates to well over 1000 bytes.
    server.setDump(options(remote) + std::string(5000, '\n'));
    try {
        tight.pull(site, remote);
        FAIL() << "no error";
    } catch (const DiskSpaceError& error) {
        EXPECT_EQ(error.what(), "Not enough free disk space in " + privateTempFolder().string() +
                                    " to decompress the database: it needs more than " + formatByteCount(1000) +
                                    ", and " + formatByteCount(1000) +
                                    " can be used there (the free space less a safety margin)");
    }
    // With no room at all the disk is named, not a size of "Zero KB".
    seams.freeSpace = [](const std::filesystem::path&) { return std::uint64_t{64} << 20; };
    // Exactly the margin leaves zero room, which selects the second wording of the message.
    DatabaseSync full{client, progress, docker, seams};
    try {
        full.pull(site, remote);
        FAIL() << "no error";
    } catch (const DiskSpaceError& error) {
        EXPECT_EQ(error.what(), "Not enough free disk space in " + privateTempFolder().string() +
                                    " to decompress the database: the free space there is below the safety margin");
    }
    // Neither refused pull imported anything, and both cleaned up their temp files.
    EXPECT_FALSE(mysqlWasCalled());
    EXPECT_EQ(tempFolderNames(), tempBefore);
}

TEST_F(DatabaseSyncTest, AFullDiskDuringPullIsReportedAsSuch) {
    // A file size limit makes the inflated dump's writes fail as a full disk would.
    server.setDump(options(remote) + std::string(100000, '\n'));
    // With SIGXFSZ ignored, a write past the file-size limit fails with EFBIG instead of the
    // signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // A soft limit of 20000 bytes lies well below the dump's inflated size, which is over 100000
    // bytes.
    small.rlim_cur = 20000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Held in an optional because std::system_error has no default constructor; it stays empty if
    // no such error is thrown.
    std::optional<std::system_error> failure;
    try {
        sync.pull(site, remote);
    } catch (const std::system_error& error) {
        failure = error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_TRUE(failure);
    // The error code is EFBIG itself, as the failed write reported it, rather than a message about
    // the disk.
    EXPECT_EQ(failure->code().value(), EFBIG) << failure->what();
    EXPECT_FALSE(mysqlWasCalled());
    EXPECT_EQ(tempFolderNames(), tempBefore);
}

// Saving the local database before the import: a disk at its margin is named before the
// dump, one that fills up during it as the dump tool's errno 28 was.
TEST_F(DatabaseSyncTest, AFullDiskWhileSavingTheLocalDatabaseNamesItsFolder) {
    // Puts local rows in place, so there is a database to save before the import.
    sql(options("http://localhost:8080"));
    struct Case {
        std::string name;
        bool fillsDuringDump;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"at the margin", false,
         "Not enough free disk space in " + site.path().string() +
             " to save the local database before the import: the free space there is below the safety margin"},
        {"filled during the dump", true,
         "The disk holding " + site.path().string() +
             " is full: the local database could not be saved before the import"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseSync::Seams seams;
        const fs::path sitePath = site.path();
        const bool siteFull = !c.fillsDuringDump;
        // In the first case only the site folder reports exactly the margin; every other folder,
        // and both folders in the second case, report 1 TiB, so the download and rewrite always
        // pass.
        seams.freeSpace = [sitePath, siteFull](const fs::path& folder) {
            return siteFull && folder == sitePath ? std::uint64_t{64} << 20 : std::uint64_t{1} << 40;
        };
        // The dump of the local database fails with the dump tool's errno 28 output, which the
        // pull must report as a full disk.
        if (c.fillsDuringDump) env.failDocker("exec-mysql-dump", 2, "mariadb-dump: Got errno 28 on write\n", 1);
        DatabaseSync tight{client, progress, docker, seams};
        // Each case starts from a freshly reset fake server with the same dump.
        server.reset();
        server.setDump(options(remote));
        try {
            tight.pull(site, remote);
            ADD_FAILURE() << "pulled";
        } catch (const DiskSpaceError& error) {
            EXPECT_EQ(error.step(), DiskSpaceError::Step::saveDatabase);
            EXPECT_EQ(error.folder(), site.path());
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // Whichever way saving failed, the local options row is still the local address.
        EXPECT_EQ(sql("SELECT option_value FROM wp_options ORDER BY option_id LIMIT 1"), "http://localhost:8080\n");
        EXPECT_EQ(tempFolderNames(), tempBefore);
    }
}

// Two pulls of one site started at once, as from two windows: the one that comes second is
// refused at once in words, before it downloads anything, while the first runs to its end;
// then the next pull runs as any.
TEST_F(DatabaseSyncTest, OfTwoPullsOfOneSiteAtOnceOneRunsAndTheOtherIsRefused) {
    // The leading DROP TABLE lets the pull replace the wp_options table that the tests' local
    // setup may already hold.
    server.setDump("DROP TABLE IF EXISTS `wp_options`;\n" + options(remote));
    // Each rewrites another address: the database tells which of them went in.
    const Lines remotes = {remote, "https://other.example"};
    // Whichever thread finishes first fulfils this promise, which releases the other pull if it is
    // waiting at its import checkpoint.
    std::promise<void> oneEnded;
    const std::shared_future<void> ended = oneEnded.get_future().share();
    std::once_flag ending;
    Lines outcomes(remotes.size());
    {
        // The jthreads join when this block ends, so outcomes are read only after both pulls have
        // finished.
        std::vector<std::jthread> pulls;
        for (std::size_t i = 0; i < remotes.size(); ++i) {
            pulls.emplace_back([&, i] {
                SyncProgress ownProgress;
                SyncClient ownClient{server.remoteUrl(), server.apiKey()};
                DatabaseSync::Seams seams;
                // The pull that runs waits in its import until the other has ended.
                seams.swapCheckpoint = [&](std::string_view point) {
                    // The wait is bounded by test::patience, so the running pull does not hang if
                    // no other pull ever ends.
                    if (point == "imported") ended.wait_for(test::patience);
                };
                try {
                    // Each thread has its own progress and client but shares docker and the site,
                    // so the two pulls contend for the same database.
                    DatabaseSync(ownClient, ownProgress, docker, seams).pull(site, remotes[i]);
                    outcomes[i] = "pulled";
                } catch (const SiteDatabaseBusy& error) {
                    outcomes[i] = error.what();
                } catch (const std::exception& error) {
                    outcomes[i] = std::string("failed: ") + error.what();
                }
                // call_once ensures set_value runs only once; a second call on the same promise
                // would throw.
                std::call_once(ending, [&] { oneEnded.set_value(); });
            });
        }
    }
    const std::string refusal =
        "A database pull of this site is running: wait until it has ended, then start this "
        "one again.";
    // Either thread may win, so both orders are accepted.
    ASSERT_TRUE((outcomes == Lines{"pulled", refusal} || outcomes == Lines{refusal, "pulled"}))
        << ::testing::PrintToString(outcomes);
    // Only one request reaches /database: the refused pull stopped before downloading.
    EXPECT_EQ(server.requestsTo("/database").size(), 1u);
    const bool firstRan = outcomes[0] == "pulled";
    EXPECT_EQ(sql("SELECT option_value FROM wp_options WHERE option_id = 1"),
              (firstRan ? site.localURL() : remote) + "\n");
    test::expectNoSwapLeftovers(env, site, database);

    // Once both pulls have ended, a fresh pull is not refused: the site's lock was released.
    sync.pull(site, remote);
    EXPECT_EQ(sql("SELECT option_value FROM wp_options WHERE option_id = 1"), site.localURL() + "\n");
}

TEST_F(DatabaseSyncTest, PullWhoseImportFailsLeavesNoFileBehind) {
    server.setDump(options(remote));
    // The mysql client fails with an access-denied error, so the import itself fails.
    env.failDocker("exec-mysql-client", 1, "ERROR 1045 (28000): Access denied\n", 1);
    try {
        sync.pull(site, remote);
        FAIL() << "pulled";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        EXPECT_EQ(error.output(), "ERROR 1045 (28000): Access denied\n");
    }
    // A failed import keeps no backup copy in the site folder.
    EXPECT_EQ(backups().size(), 0u);
    EXPECT_EQ(tempFolderNames(), tempBefore);
}

// The client stops at the first broken statement, after the dump dropped the tables: the
// site's own tables were never touched.
TEST_F(DatabaseSyncTest, ImportCutShortLeavesTheLocalDatabaseAsItWas) {
    std::string posts = "INSERT INTO wp_posts VALUES ";
    // Builds one INSERT statement with nine local rows, numbered 1 to 9.
    for (int i = 1; i <= 9; ++i) posts += std::string(i == 1 ? "" : ",") + "(" + std::to_string(i) + ",'local post')";
    sql("CREATE TABLE wp_posts (ID bigint PRIMARY KEY, post_title text);" + posts + ";");
    const std::string before = sql("SELECT * FROM wp_posts ORDER BY ID");

    const std::string dump =
        "DROP TABLE IF EXISTS `wp_posts`;\n"
        "CREATE TABLE `wp_posts` (`ID` bigint NOT NULL, `post_title` text, PRIMARY KEY (`ID`));\n"
        "INSERT INTO `wp_posts` VALUES (1,'remote one'),(2,'remote two'),(3,'remote three');\n";
    struct Cut {
        const char* name;
        std::size_t at;
    };
    // Each cut is a byte offset into the dump. For example, "remote three" + 3 ends the dump
    // inside that string literal, and "(3," + 1 ends it just after the opening parenthesis of the
    // last row.
    const std::vector<Cut> cuts = {
        {"inside CREATE TABLE", dump.find("PRIMARY KEY")},
        {"inside the INSERT's rows", dump.find("(2,")},
        {"inside a string", dump.find("remote three") + 3},
        {"inside the last row", dump.find("(3,") + 1},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        progress.reset();
        // The server sends only the dump's prefix up to the cut.
        server.setDump(dump.substr(0, cut.at));
        try {
            sync.pull(site, remote);
            FAIL() << "pulled";
        } catch (const DockerError& error) {
            EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
            EXPECT_TRUE(error.output().ends_with("\nLocal database left as it was.")) << error.output();
        }
        EXPECT_EQ(sql("SELECT * FROM wp_posts ORDER BY ID"), before);
        // No table from the partial import is left beside wp_posts.
        EXPECT_EQ(sql("SHOW TABLES"), "wp_posts\n");
        EXPECT_EQ(log().back(), "Local database left as it was.");
        // The copy holds nothing the database does not: it goes with its mark, named nowhere.
        EXPECT_EQ(copiesAndMarks(), Lines{});
    }
    EXPECT_EQ(tempFolderNames(), tempBefore);

    // After the failures the next pull runs, and keeps the one copy, which no other user reads.
    server.setDump(dump);
    sync.pull(site, remote);
    // The successful pull keeps exactly one copy, which holds the earlier local rows.
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_NE(readFile(backups().at(0)).find("local post"), std::string::npos);
    // The copy is readable and writable by its owner only.
    EXPECT_EQ(fs::status(backups().at(0)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM wp_posts"), "3\n");
}

// The client would run "\\!" lines itself, in the database container.
TEST_F(DatabaseSyncTest, PulledDumpWithAClientCommandIsRefusedWithNothingImported) {
    sql("CREATE TABLE wp_posts (ID bigint PRIMARY KEY); INSERT INTO wp_posts VALUES (1),(2);");
    const fs::path marker = env.root() / "ran";
    server.setDump("DROP TABLE IF EXISTS `wp_posts`;\n\\! touch " + marker.string() +
                   "\nCREATE TABLE `wp_options` (`a` int);\n");
    try {
        sync.pull(site, remote);
        FAIL() << "pulled";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::clientCommandInSQL);
        // The refusal names the line and the command it found there.
        EXPECT_EQ(error.output(), "line 2: \\!");
    }
    // The marker is absent, so the command never ran, and the local table still has its two rows.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(sql("SHOW TABLES"), "wp_posts\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM wp_posts"), "2\n");
    EXPECT_EQ(tempFolderNames(), tempBefore);
}

// The client would read its own files (its environment holds the database's passwords) into
// a table that a later push sends away.
TEST_F(DatabaseSyncTest, APulledDumpThatHasTheClientReadAFileFailsWithTheDatabaseUnchanged) {
    sql("CREATE TABLE wp_posts (ID bigint PRIMARY KEY); INSERT INTO wp_posts VALUES (1),(2);");
    server.setDump(
        "DROP TABLE IF EXISTS `wp_posts`;\nCREATE TABLE `wp_posts` (`x` text);\n"
        "LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE `wp_posts`;\n");
    try {
        sync.pull(site, remote);
        FAIL() << "pulled";
    } catch (const DockerError& error) {
        test::expectLocalFileRefused(error);
        EXPECT_TRUE(error.output().ends_with("\nLocal database left as it was.")) << error.output();
    }
    EXPECT_EQ(copiesAndMarks(), Lines{});
    EXPECT_EQ(sql("SHOW TABLES"), "wp_posts\n");
    EXPECT_EQ(sql("SELECT ID FROM wp_posts"), "1\n2\n");
    // No scratch database from the import is left behind.
    EXPECT_EQ(test::scratchDatabases(env, database), "");
}

// A dump tool writes ALTER DATABASE of the database it dumps (here the site's own) around
// the routines, triggers and events made under another collation, and double quotes in
// those made under ANSI_QUOTES: the pull takes it, and every object comes back as the source
// has it, its definer aside.
TEST_F(DatabaseSyncTest, APulledDumpToolDumpGivesBackEveryObjectAsTheSourceHasIt) {
    // Creates the objects with their own collations and ANSI quoting, then records every object's
    // SHOW CREATE output as the reference.
    sql(test::collatedObjectsSql(database) + test::ansiQuotedObjectsSql());
    const std::string source = test::showCreateAll(env, database);
    server.setDump(test::dumpToolDump(database));
    // The database is emptied and given a different table and view, which the pull must replace.
    test::emptyDatabase(env, database);
    sql("CREATE TABLE wp_t (id int); CREATE VIEW wp_vt AS SELECT 1 AS id;");

    sync.pull(site, remote);

    EXPECT_EQ(test::showCreateAll(env, database), source);
    // Every definer becomes the current local user, which is the one difference the showCreateAll
    // comparison leaves aside.
    EXPECT_EQ(test::definers(env, database),
              docker.querySQL(site.path().string(), site.composeProjectName(), "SELECT CURRENT_USER()"));
    EXPECT_EQ(sql("SELECT wp_f('a')"), "ax\n");
    EXPECT_EQ(sql("SELECT qh_ansi('a')"), "a\"\n");
    EXPECT_EQ(test::scratchDatabases(env, database), "");
}

// What the server refuses to make again after the swap (a view whose table the dump drops, a
// trigger on a table whose name the swap keeps to itself) is named once with the server's
// words; the rest is made, nothing of the import is left, and the next pull runs as any.
TEST_F(DatabaseSyncTest, ObjectsTheServerRefusesAreNamedOnceAndTheNextPullRunsAsAny) {
    server.setDump(test::refusedObjectsDump());
    try {
        sync.pull(site, remote);
        FAIL() << "pulled";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::importRefused);
        // The message ends with the path of the backup copy, because the database was already
        // replaced when the refusal came.
        EXPECT_EQ(error.what(), test::refusedObjectsWords(database) + " A copy of the previous database is in " +
                                    backups().at(0).string());
    }
    // The database was replaced: its copy is named, and kept through the next pull.
    const fs::path named = backups().at(0);
    // The refused view is named in exactly one log line.
    EXPECT_EQ(std::ranges::count_if(log(),
                                    [](const std::string& line) { return line.find("v_broken") != std::string::npos; }),
              1)
        << testing::PrintToString(log());
    // Only the objects the server accepted were made again.
    EXPECT_EQ(test::replayedObjects(env, database), "t_fine\nv_fine\n");
    test::expectNoSwapLeftovers(env, site, database);

    progress.reset();
    server.setDump(options(remote));
    sync.pull(site, remote);
    EXPECT_EQ(log().back(), "Database import complete.");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM wp_options"), "2\n");
    test::expectNoSwapLeftovers(env, site, database);
    // The copy named in the error survives the following successful pull.
    EXPECT_TRUE(fs::exists(named));
}

// The failed import never touched the local tables: a trigger holding a backslash stays.
TEST_F(DatabaseSyncTest, AFailedPullKeepsALocalTriggerHoldingABackslash) {
    // The SQL literal '\.' reads as a single dot, so the trigger appends "." and the local row
    // shows as "local.".
    sql("CREATE TABLE wp_posts (ID bigint PRIMARY KEY, post_title text);"
        "CREATE TRIGGER dot BEFORE INSERT ON wp_posts FOR EACH ROW "
        "SET NEW.post_title = CONCAT(NEW.post_title, '\\.');"
        "INSERT INTO wp_posts VALUES (1, 'local');");
    // The broken INSERT makes the client fail after the dump has dropped and recreated wp_posts.
    server.setDump("DROP TABLE IF EXISTS `wp_posts`;\nCREATE TABLE `wp_posts` (`ID` bigint);\nINSERT INTO broken;\n");
    try {
        sync.pull(site, remote);
        FAIL() << "pulled";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        // The error must not claim that nothing was imported.
        EXPECT_EQ(std::string(error.what()).find("Nothing was imported"), std::string::npos) << error.what();
    }
    EXPECT_EQ(log().back(), "Local database left as it was.");
    EXPECT_EQ(sql("SELECT * FROM wp_posts"), "1\tlocal.\n");
    // The trigger is still defined in the local database.
    EXPECT_EQ(sql("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()"), "dot\n");
}

TEST_F(DatabaseSyncTest, PushUploadsTheRewrittenDumpWithBinaryBytesIntact) {
    std::string allBytes;
    // Every byte value from 0 to 255 goes into the blob once.
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    sql(options("http://localhost:8080") +
        "INSERT INTO wp_options VALUES (3,'secure','https://localhost:8443/wp-admin');\n"
        "CREATE TABLE wp_blobs (id int, b longblob, l text CHARACTER SET latin1);\n"
        "INSERT INTO wp_blobs VALUES (1, UNHEX('" +
        [&] {
            std::string hex;
            for (unsigned char c : allBytes) {
                // Each byte is written as two upper-case hex digits, high nibble first.
                const char* digits = "0123456789ABCDEF";
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            return hex;
        }() +
        "'), 'caf\xC3\xA9');\n");
    // The hex of both columns is taken before the push and serves as the reference for the
    // re-import below.
    const std::string blobHex = sql("SELECT HEX(b), HEX(l) FROM wp_blobs");

    const auto backup = sync.push(site, remote + "/");

    // The backup name comes from the fake server's reply and is returned to the caller.
    EXPECT_EQ(backup, "db-backup-1");
    const Lines lines = log();
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Exporting local database...");
    EXPECT_TRUE(lines[1].starts_with("Exported ")) << lines[1];
    EXPECT_EQ(lines[2], "Rewriting URLs: http://localhost:8080 -> " + remote);
    EXPECT_EQ(lines[3], "Uploading database to " + remote + "...");
    EXPECT_EQ(lines[4], "Remote backup created: db-backup-1");
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("Imported [0-9]+ rows on remote\\."))) << lines[5];
    EXPECT_EQ(lines[6], "Database push complete.");
    EXPECT_EQ(seenPhases,
              (std::vector<Phase>{Phase::exportingDatabase, Phase::rewritingURLs, Phase::importingDatabase}));

    // The upload carried the API key and asked the server for a backup.
    const auto request = server.requestsTo("/database")[0];
    EXPECT_EQ(request["auth"], "ok");
    EXPECT_EQ(request["query"]["backup"], "true");
    const std::string uploaded = server.dump();
    // Both the http and the https local addresses were rewritten; the https one became the remote
    // followed by /wp-admin.
    EXPECT_EQ(uploaded.find("localhost:8080"), std::string::npos);
    EXPECT_EQ(uploaded.find("localhost:8443"), std::string::npos);
    EXPECT_NE(uploaded.find(remote + "/wp-admin"), std::string::npos);

    // What arrived, imported again, holds the same bytes.
    const std::string copy = env.startProject("qvrn-copy");
    const fs::path dumpFile = env.root() / "uploaded.sql";
    writeFileAtomically(dumpFile, uploaded);
    docker.importSQLFile(site.path().string(), "qvrn-copy", dumpFile.string());
    EXPECT_EQ(env.mysql(copy, "SELECT HEX(b), HEX(l) FROM wp_blobs"), blobHex);
    // The serialized length prefix was recomputed for the remote address: its length plus 2 for
    // "/x".
    EXPECT_EQ(env.mysql(copy, "SELECT option_value FROM wp_options WHERE option_id = 2"),
              "a:1:{s:1:\"u\";s:" + std::to_string(remote.size() + 2) + ":\"" + remote + "/x\";}\n");
    EXPECT_EQ(tempFolderNames(), tempBefore);
}

TEST_F(DatabaseSyncTest, PushWithoutBackupOrRowCountLogsOnlyCompletion) {
    sql(options("http://localhost:8080"));
    // For one POST the server answers only status ok, with no backup name and no row count.
    server.injectFault("/database", test::fault::json({{"status", "ok"}}), 1, "POST");
    EXPECT_EQ(sync.push(site, remote), std::nullopt);
    EXPECT_EQ(log().back(), "Database push complete.");
    // With neither value present, the lines for the backup and the row count are left out.
    EXPECT_EQ(log()[log().size() - 2], "Uploading database to " + remote + "...");
}

TEST_F(DatabaseSyncTest, FailedPushLeavesNoFileBehind) {
    sql(options("http://localhost:8080"));
    // The first push fails at upload with HTTP 500 and surfaces as SyncError; the second fails
    // while dumping the local database and surfaces as DockerError.
    server.injectFault("/database", test::fault::status(500, "Import failed"), 1, "POST");
    EXPECT_THROW(sync.push(site, remote), SyncError);
    EXPECT_EQ(tempFolderNames(), tempBefore);

    env.failDocker("exec-mysql", 2, "mysqldump: Got error\n", 1);
    EXPECT_THROW(sync.push(site, remote), DockerError);
    EXPECT_EQ(tempFolderNames(), tempBefore);
}

TEST_F(DatabaseSyncTest, ARewriteThatWouldFillTheDiskIsRefusedBeforeItStarts) {
    const std::string dump = options(remote);
    sql(options("http://localhost:8080"));
    struct Case {
        bool push;
        std::uint64_t room;  // the free space less its 64 MiB margin
    };
    // The pull's room is one byte less than the dump, which the rewrite copies; the push
    // has none at all, as its dump's size is known only once it is written.
    for (const Case c : {Case{false, dump.size() - 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.push ? "push" : "pull");
        DatabaseSync::Seams seams;
        // c is a copy local to each iteration, and the lambda is used only within that iteration.
        seams.freeSpace = [&c](const std::filesystem::path&) { return (std::uint64_t{64} << 20) + c.room; };
        DatabaseSync tight{client, progress, docker, seams};
        server.reset();
        server.setDump(dump);
        server.configure({{"dump_gzip", false}});
        try {
            if (c.push) {
                tight.push(site, remote);
            } else {
                tight.pull(site, remote);
            }
            ADD_FAILURE() << "no error";
        } catch (const DiskSpaceError& error) {
            EXPECT_EQ(error.step(), DiskSpaceError::Step::rewriteDatabase);
            EXPECT_EQ(error.folder(), privateTempFolder());
            if (!c.push) {
                // The needed size is checked only for the pull, whose dump size is known before
                // the rewrite.
                EXPECT_EQ(error.needed(), dump.size());
            }
            EXPECT_EQ(error.room(), c.room);
        }
        // The refusal comes in the rewrite phase, after downloading or exporting.
        EXPECT_EQ(seenPhases.back(), Phase::rewritingURLs);
        if (!c.push) {
            EXPECT_FALSE(mysqlWasCalled());
        }
        // The pull had already downloaded once; the push is refused before any upload.
        EXPECT_EQ(server.requestsTo("/database").size(), c.push ? 0u : 1u);
        EXPECT_EQ(tempFolderNames(), tempBefore);
    }
}

TEST_F(DatabaseSyncTest, PullShowsHowLongTheRemoteTakesToPrepareTheExport) {
    SyncClientOptions slow;
    // The server's 2500 ms delay is longer than this 300 ms idle timeout, yet the pull must still
    // complete.
    slow.timeouts.idle = std::chrono::milliseconds(300);
    SyncClient patientClient{server.remoteUrl(), server.apiKey(), slow};
    DatabaseSync patient{patientClient, progress, docker};
    std::vector<std::string> shown;
    const Subscription files = progress.subscribe([&](SyncProgress::Field field) {
        if (field == SyncProgress::Field::currentFile) shown.push_back(progress.currentFile());
    });
    server.setDump(options(remote));
    server.injectFault("/database", test::fault::delay(std::chrono::milliseconds(2500)));

    patient.pull(site, remote);

    ASSERT_GE(shown.size(), 2u);
    // The first text shown counts the elapsed wait, here 0:01 or 0:02.
    EXPECT_TRUE(std::regex_match(shown[0], std::regex("Waiting for the remote to prepare the export… 0:0[12]")))
        << shown[0];
    // The text is cleared once the wait is over.
    EXPECT_EQ(shown.back(), "");
    EXPECT_EQ(sql("SELECT option_value FROM wp_options WHERE option_id = 1"), "http://localhost:8080\n");
}

}  // namespace
}  // namespace qvrn
