/*
 * Tests for SiteImporter, which unpacks a zipped package holding a manifest, a database dump and
 * wp-content files into an existing local site. Most tests build a package with TestPackage, write
 * it to the same zip path in a work folder, and run importPackage or retryDatabaseImport against a
 * Site whose database runs in a test project. They then check the log lines, the importer's
 * ImportState, the files under wp-content, the tables read back through mysql, and that no
 * "qvrn-import" entries remain in the private temp folder. Failures come from env.failDocker or
 * from the Seams (freeSpace, swapCheckpoint) handed to a separately built SiteImporter. The third
 * argument of importPackage asks for the database step and the fourth for the file step, as the
 * outcomes of the tests show.
 */
#include "TestPackage.h"

#include "import/ImportError.h"
#include "import/SiteImporter.h"
#include "platform/AtomicFile.h"
#include "platform/ByteCount.h"
#include "platform/Paths.h"
#include "platform/TempFiles.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "site/Site.h"
#include "support/CollatedObjects.h"
#include "support/DatabaseSnapshot.h"
#include "support/FakePluginServer.h"
#include "support/KilledChild.h"
#include "support/LocalFileRefusal.h"
#include "support/ModeAndDelimiterDump.h"
#include "support/SwapKillPoints.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"
#include "sync/SyncClient.h"
#include "sync/SyncProgress.h"
#include "transfer/DatabaseSync.h"
#include "transfer/SiteDatabaseLock.h"

#include <gtest/gtest.h>

#include <set>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::TestEnvironment;
using test::TestFolder;
using test::TestPackage;
using Lines = std::vector<std::string>;

const std::string kRemote = "https://remote.example";

// A small WordPress database under `prefix`, holding the remote address in plain and in
// serialized values.
std::string remoteDump(const std::string& prefix = "wp_") {
    const std::string serialized =
        "a:1:{s:3:\\\"url\\\";s:" + std::to_string(kRemote.size() + 4) + ":\\\"" + kRemote + "/a/b\\\";}";
    // Two tables, options and usermeta, whose names and some values (the user_roles option, the
    // capabilities and user_level meta keys) carry the prefix. A move to another prefix can
    // therefore be checked in table names and in row values, while rows without it, such as
    // nickname, must stay as they are.
    return "DROP TABLE IF EXISTS `" + prefix +
           "options`;\n"
           "CREATE TABLE `" +
           prefix +
           "options` (`option_id` bigint NOT NULL AUTO_INCREMENT, "
           "`option_name` varchar(191) NOT NULL, `option_value` longtext NOT NULL, PRIMARY KEY (`option_id`), "
           "UNIQUE KEY `option_name` (`option_name`)) DEFAULT CHARSET=utf8mb4;\n"
           "INSERT INTO `" +
           prefix + "options` VALUES (1,'siteurl','" + kRemote + "'),(2,'home','" + kRemote + "'),(3,'widget','" +
           serialized + "'),(4,'" + prefix +
           "user_roles','a:0:{}');\n"
           "DROP TABLE IF EXISTS `" +
           prefix +
           "usermeta`;\n"
           "CREATE TABLE `" +
           prefix +
           "usermeta` (`umeta_id` bigint NOT NULL, `user_id` bigint NOT NULL, "
           "`meta_key` varchar(255), `meta_value` longtext, PRIMARY KEY (`umeta_id`)) DEFAULT CHARSET=utf8mb4;\n"
           "INSERT INTO `" +
           prefix + "usermeta` VALUES (1,1,'" + prefix +
           "capabilities','a:1:{s:13:\\\"administrator\\\";b:1;}'),"
           "(2,1,'" +
           prefix + "user_level','10'),(3,1,'nickname','admin');\n";
}

// Keeps what follows the first "] " of each log line, dropping its time stamp; a line without one
// makes find return npos, and npos + 2 wraps to 1, so only its first character is dropped.
Lines withoutTimes(const std::vector<std::string>& logs) {
    Lines lines;
    for (const auto& line : logs) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

// Every import, whether it succeeds or fails, is expected to remove its scratch entries in the
// private temp folder, so most tests check that this set is empty at the end.
std::set<std::string> leftovers() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(privateTempFolder())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("qvrn-import")) names.insert(name);
    }
    return names;
}

class SiteImporterTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so env exists before runner and docker use its
    // docker path; the body then points Paths at the test environment before the site is made, its
    // uploads folder created and its compose project started.
    SiteImporterTest() : runner("/bin/sh", {"-c"}), docker(runner, env.dockerPath(), "") {
        Paths::setCurrent(env.paths());
        site = Site::make("Demo", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
        fs::create_directories(site.wpContentPath() / "uploads");
        database = env.startProject(site.composeProjectName());
    }
    // Restores the paths from the process environment so the next test does not inherit this
    // test's folders.
    ~SiteImporterTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    // The output comes back as rows ending in newlines, which is the form the expectations compare
    // against.
    std::string sql(const std::string& query) const { return env.mysql(database, query); }
    Lines log() const { return withoutTimes(progress.logs()); }
    // The one copy of the local database kept in the site folder.
    fs::path backup() const {
        // Fails the test unless exactly one backup sits in the site folder; with none it returns
        // an empty path, so comparisons that use it fail instead of indexing an empty vector.
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(site.path())) {
            if (entry.path().filename().string().starts_with("qvrn-database-backup-")) found.push_back(entry.path());
        }
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found[0];
    }
    // Tests that expect a refusal before any database work use this to check that no recorded
    // docker call had "mysql" as a whole argument.
    bool mysqlWasCalled() const {
        for (const auto& call : env.dockerCalls()) {
            if (std::find(call.argv.begin(), call.argv.end(), "mysql") != call.argv.end()) return true;
        }
        return false;
    }
    template <class Call>
    std::string importErrorOf(Call call) {
        try {
            call();
        } catch (const ImportError& error) {
            return error.what();
        }
        return "no ImportError";
    }

    TestEnvironment env;
    ShellRunner runner;
    DockerCLI docker;
    SyncProgress progress;
    // Declared after progress and docker so that both exist when the importer is built from them.
    SiteImporter importer{progress, docker};
    Site site;
    std::string database;
    // Every test writes its package to this one zip path, overwriting the previous one.
    TestFolder work{"packages"};
    fs::path package = work / "site.qvrn.zip";
};

TEST_F(SiteImporterTest, ImportsFilesAndDatabaseIntoAnExistingSite) {
    const std::string dump = remoteDump();
    TestPackage()
        .manifest(kRemote + "/", R"("wp_version":"6.5.2","export_date":"2024-05-01 12:00:00","db_prefix":"wp_")")
        .database(dump)
        .file("wp-content/themes/t/style.css", "body{}")
        .file("wp-content/uploads/a.txt", "new")
        .write(package);
    // The package replaces a.txt, while keep.txt, which the package lacks, must survive: the file
    // step copies over wp-content without clearing it.
    writeFileAtomically(site.wpContentPath() / "uploads/a.txt", "old");
    writeFileAtomically(site.wpContentPath() / "uploads/keep.txt", "mine");

    importer.importPackage(package.string(), site, true, true);

    // The full log order of an import with both steps. The backup line comes before the swap, and
    // "Swapped 2 imported tables" counts options and usermeta.
    EXPECT_EQ(log(), (Lines{"Extracting package...", "Package from: " + kRemote + "/", "WordPress version: 6.5.2",
                            "Export date: 2024-05-01 12:00:00", "Importing wp-content files...",
                            "Copied 2 files to wp-content", "File import complete.", "Importing database...",
                            "SQL dump: " + formatByteCount(static_cast<std::int64_t>(dump.size())),
                            "Rewriting URLs: " + kRemote + " -> http://localhost:8080", "Importing into local MySQL...",
                            "Saved the local database to " + backup().string(),
                            "Swapped 2 imported tables into the local database at once.", "Database import complete.",
                            "Import finished successfully!"}));
    EXPECT_EQ(progress.phase(), SyncProgress::Phase::complete);
    // With both steps run and succeeded, all three values of the state are true.
    EXPECT_EQ(importer.importState(), (ImportState{true, true, true}));

    EXPECT_EQ(readFile(site.wpContentPath() / "themes/t/style.css"), "body{}");
    EXPECT_EQ(readFile(site.wpContentPath() / "uploads/a.txt"), "new");
    EXPECT_EQ(readFile(site.wpContentPath() / "uploads/keep.txt"), "mine");
    // siteurl and home are rewritten, the serialized widget has its length recounted from 26 to
    // 25, and the user_roles row passes through unchanged.
    EXPECT_EQ(sql("SELECT option_value FROM wp_options ORDER BY option_id"),
              "http://localhost:8080\nhttp://localhost:8080\na:1:{s:3:\"url\";s:25:\"http://localhost:8080/a/b\";}\n"
              "a:0:{}\n");
    // Both totals count only the two package files, not keep.txt.
    EXPECT_EQ(progress.totalFiles(), 2);
    EXPECT_EQ(progress.processedFiles(), 2);
    EXPECT_TRUE(leftovers().empty());
}

// The dump's values go in as the server reads its delimiter and mode, too.
TEST_F(SiteImporterTest, RewritesTheHomeAddressToo) {
    // The helper's dump is appended to this package's own SQL; its rows must come back exactly as
    // the helper expects, whatever delimiter and mode statements the dump sets.
    const test::ModeAndDelimiterDump modes =
        test::modeAndDelimiterDump(kRemote + "/wp", "http://localhost:8080", database);
    // site_url is kRemote/wp and home_url is kRemote/, and both are mapped to the single local
    // address.
    TestPackage()
        .manifest(kRemote + "/wp", R"("home_url":")" + kRemote + R"(/")")
        .database("CREATE TABLE t (v text);\nINSERT INTO t VALUES ('" + kRemote + "/wp/x'),('" + kRemote + "/y');\n" +
                  modes.dump)
        .write(package);
    importer.importPackage(package.string(), site, true, true);
    // kRemote/wp/x loses its /wp when it becomes the local address, and kRemote/y only changes its
    // host.
    EXPECT_EQ(sql("SELECT v FROM t"), "http://localhost:8080/x\nhttp://localhost:8080/y\n");
    EXPECT_EQ(sql("SELECT k, v, w FROM mode_rows ORDER BY k"), modes.rows);
    const Lines lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Rewriting URLs: " + kRemote + " -> http://localhost:8080"),
              lines.end());
}

// Rewriting one address and then the other made "http://localhost/wp/x" into
// "http://localhost:8080/x" and then into "http://localhost:8080:8080/x".
TEST_F(SiteImporterTest, AddressesInsideEachOtherAreRewrittenOnce) {
    TestPackage()
        .manifest("http://localhost/wp", R"("home_url":"http://localhost")")
        .database(
            "CREATE TABLE t (id int, v text);\nINSERT INTO t VALUES (1,'http://localhost/wp/x'),"
            "(2,'http://localhost/y'),(3,'//localhost/wp/z'),(4,'a:1:{i:0;s:21:\\\"http://localhost/wp/x\\\";}');\n")
        .write(package);
    // The expectation covers four forms: plain values, a value under the home address, a
    // scheme-relative //localhost form, and a serialized string whose length goes from 21 to 23.
    importer.importPackage(package.string(), site, true, true);
    EXPECT_EQ(sql("SELECT v FROM t ORDER BY id"),
              "http://localhost:8080/x\nhttp://localhost:8080/y\n//localhost:8080/z\n"
              "a:1:{i:0;s:23:\"http://localhost:8080/x\";}\n");
}

TEST_F(SiteImporterTest, MovesAPackageToTheSiteTablePrefix) {
    // The site already runs under wp_; the package comes from an abc_ site.
    sql("CREATE TABLE wp_options (option_id bigint, option_name varchar(191), option_value longtext);"
        "INSERT INTO wp_options VALUES (1, 'siteurl', 'http://stale');");
    // A stale row under the site's name for the roles must give way to the moved one.
    TestPackage()
        .manifest(kRemote, R"("db_prefix":"abc_")")
        .database(remoteDump("abc_") + "INSERT INTO `abc_options` VALUES (5,'wp_user_roles','stale');\n")
        .write(package);

    // Database only: the package's abc_ tables must come out under the site's wp_ prefix.
    importer.importPackage(package.string(), site, true, false);

    // No abc_ table is left, and the site's own wp_options with its stale siteurl is replaced.
    EXPECT_EQ(sql("SHOW TABLES"), "wp_options\nwp_usermeta\n");
    EXPECT_EQ(sql("SELECT option_value FROM wp_options WHERE option_name = 'siteurl'"), "http://localhost:8080\n");
    // The package holds two rows named wp_user_roles once its abc_user_roles is renamed; the
    // renamed one wins, although option_name is a unique key.
    EXPECT_EQ(sql("SELECT option_value FROM wp_options WHERE option_name = 'wp_user_roles'"), "a:0:{}\n");
    // Prefixed meta keys are renamed, while nickname, which has no prefix, is kept.
    EXPECT_EQ(sql("SELECT meta_key FROM wp_usermeta ORDER BY umeta_id"), "wp_capabilities\nwp_user_level\nnickname\n");
    const Lines lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Adapting table prefix: abc_ -> wp_"), lines.end());
}

TEST_F(SiteImporterTest, AFailedDatabaseStepCanBeRetriedAlone) {
    TestPackage().manifest(kRemote).database(remoteDump()).file("wp-content/plugins/p/p.php", "<?php").write(package);
    // Makes the mysql client call fail with a server error, so the database step fails after the
    // file step has run.
    env.failDocker("exec-mysql-client", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);

    try {
        importer.importPackage(package.string(), site, true, true);
        FAIL() << "imported";
    } catch (const DockerError& error) {
        EXPECT_NE(error.output().find("ERROR 2002"), std::string::npos);
    }
    // The files went in, the database did not, and the step that failed is the one a retry redoes.
    EXPECT_EQ(importer.importState(), (ImportState{true, false, true}));
    EXPECT_EQ(readFile(site.wpContentPath() / "plugins/p/p.php"), "<?php");
    EXPECT_TRUE(leftovers().empty());

    // Removing the copied file lets the test show afterwards that the retry did not copy files
    // again.
    fs::remove(site.wpContentPath() / "plugins/p/p.php");
    // A retry clears the error left by the failed run, as the later check of progress.error()
    // shows.
    progress.setError("Database import failed");
    importer.retryDatabaseImport(package.string(), site);

    EXPECT_EQ(importer.importState(), (ImportState{true, true, true}));
    EXPECT_EQ(progress.error(), std::nullopt);
    EXPECT_EQ(progress.phase(), SyncProgress::Phase::complete);
    // The retry's closing line differs from the full import's "Import finished successfully!".
    EXPECT_EQ(log().back(), "Database import complete!");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM wp_options"), "4\n");
    // Only the database step ran again.
    EXPECT_FALSE(fs::exists(site.wpContentPath() / "plugins/p/p.php"));
    EXPECT_TRUE(leftovers().empty());
}

// A retry goes on with the progress of the failed run, which may have swapped its tables in
// before it failed: until the retry's own swap, its tables are not in place. The failure told
// the user of its copy of the database before it, which stays through the retry and every
// later import; copies named nowhere give way to newer ones.
TEST_F(SiteImporterTest, ARetryStartsWithItsTablesNotInPlace) {
    TestPackage().manifest(kRemote).database(remoteDump()).write(package);
    // Rows the import must not keep but that the first backup must hold.
    sql("CREATE TABLE mine (v text); INSERT INTO mine VALUES ('the rows from before');");
    const auto copies = [&] {
        std::set<fs::path> found;
        for (const auto& entry : fs::directory_iterator(site.path())) {
            if (entry.path().filename().string().starts_with("qvrn-database-backup-")) found.insert(entry.path());
        }
        return found;
    };
    std::vector<std::string> seen;
    SiteImporter::Seams seams;
    // Records at "imported" and "swapped" whether progress says the tables are in place, and
    // throws at the second recorded point, the first run's "swapped", so that the failure follows
    // its swap.
    seams.swapCheckpoint = [&](std::string_view point) {
        if (point != "imported" && point != "swapped") return;
        seen.push_back(std::string(point) + (progress.databaseSwapped() ? ", in place" : ", not in place"));
        // The first run fails right after its swap.
        if (point == "swapped" && seen.size() == 2) throw DockerError::commandFailed("the server went away");
    };
    SiteImporter failing(progress, docker, seams);
    // The failure follows the swap, so progress is left claiming the tables are in place when the
    // retry begins.
    EXPECT_THROW(failing.importPackage(package.string(), site, true, true), DockerError);
    ASSERT_TRUE(progress.databaseSwapped());
    ASSERT_EQ(copies().size(), 1u);
    const fs::path named = *copies().begin();

    // The recorded sequence shows that the retry resets that claim to "not in place" before it
    // imports again.
    failing.retryDatabaseImport(package.string(), site);
    EXPECT_EQ(seen,
              (Lines{"imported, not in place", "swapped, in place", "imported, not in place", "swapped, in place"}));
    EXPECT_EQ(progress.phase(), SyncProgress::Phase::complete);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM wp_options"), "4\n");
    const std::set<fs::path> afterRetry = copies();
    // The retry saved its own copy next to the one the failed run reported.
    EXPECT_EQ(afterRetry.size(), 2u);

    // A second retry adds one copy and drops the unnamed copy from the first retry, leaving two;
    // the copy the failure named is kept.
    failing.retryDatabaseImport(package.string(), site);
    const std::set<fs::path> afterNext = copies();
    ASSERT_EQ(afterNext.size(), 2u);
    EXPECT_TRUE(afterNext.contains(named));
    for (const fs::path& copy : afterRetry) EXPECT_EQ(afterNext.contains(copy), copy == named) << copy;
    // The named copy is the one that holds the database from before the first import.
    EXPECT_NE(readFile(named).find("the rows from before"), std::string::npos);
}

TEST_F(SiteImporterTest, AFullDiskWhileSavingTheLocalDatabaseIsTheImportsFailure) {
    sql("CREATE TABLE keep (id int)");
    TestPackage().manifest(kRemote).database(remoteDump()).write(package);
    // A dump that fails with this write error is turned into an ImportError naming the site
    // folder's disk as full.
    env.failDocker("exec-mysql-dump", 2, "mysqldump: Got errno 28 on write\n", 1);
    EXPECT_EQ(importErrorOf([&] { importer.importPackage(package.string(), site, true, false); }),
              "Database import failed: The disk holding " + site.path().string() +
                  " is full: the local database could not be saved before the import");
    // The failed save stops the import before any table changes.
    EXPECT_EQ(sql("SHOW TABLES"), "keep\n");
    EXPECT_TRUE(leftovers().empty());

    // Other failures of the dump keep their own form.
    env.failDocker("exec-mysql-dump", 2, "mysqldump: Got error: 2002\n", 1);
    EXPECT_THROW(importer.importPackage(package.string(), site, true, false), DockerError);
    EXPECT_EQ(sql("SHOW TABLES"), "keep\n");
}

// The rewritten copy goes to the temporary folder beside the inflated dump, and the copy of
// the local database to the site folder: each is checked against its own disk first.
TEST_F(SiteImporterTest, DatabaseStepsThatWouldFillTheDiskNameTheirFolder) {
    // A table whose survival shows that nothing was swapped.
    sql("CREATE TABLE keep (id int)");
    const std::string dump = remoteDump();
    TestPackage().manifest(kRemote).database(dump).write(package);
    struct Case {
        fs::path fullFolder;
        // Bytes above the 64 MiB that the seam adds for the margin.
        std::uint64_t room;  // beyond the margin there
        std::string message;
    };
    // The temp folder gets one byte less than the dump's size, so the rewrite is refused by one
    // byte; the site folder gets exactly the margin, which is already refused as below it.
    const std::vector<Case> cases = {
        {privateTempFolder(), dump.size() - 1,
         "Database import failed: Not enough free disk space in " + privateTempFolder().string() +
             " to rewrite the database: it needs " + formatByteCount(static_cast<std::int64_t>(dump.size())) +
             ", and " + formatByteCount(static_cast<std::int64_t>(dump.size() - 1)) +
             " can be used there (the free space less a safety margin)"},
        {site.path(), 0,
         "Database import failed: Not enough free disk space in " + site.path().string() +
             " to save the local database before the import: the free space there is below the safety margin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fullFolder);
        SiteImporter::Seams seams;
        // Only the folder under test is short of room; every other folder reports 1 TiB, so the
        // failure names the right disk.
        seams.freeSpace = [&c](const fs::path& folder) {
            return folder == c.fullFolder ? (std::uint64_t{64} << 20) + c.room : std::uint64_t{1} << 40;
        };
        SiteImporter tight{progress, docker, seams};
        EXPECT_EQ(importErrorOf([&] { tight.importPackage(package.string(), site, true, false); }), c.message);
        EXPECT_EQ(sql("SHOW TABLES"), "keep\n");
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(SiteImporterTest, DumpCutShortLeavesTheSiteDatabaseAsItWas) {
    sql("CREATE TABLE wp_options (option_id bigint PRIMARY KEY, option_name varchar(191), option_value longtext);"
        "INSERT INTO wp_options VALUES (1,'siteurl','http://localhost:8080'),(2,'blogname','Mine');");
    const std::string before = sql("SELECT * FROM wp_options ORDER BY option_id");
    const std::string dump = remoteDump();
    // The dump ends in the middle of the options INSERT, just before the widget row, so the server
    // fails partway through the statement.
    TestPackage().manifest(kRemote).database(dump.substr(0, dump.find("(3,'widget'"))).write(package);
    try {
        importer.importPackage(package.string(), site, true, false);
        FAIL() << "imported";
    } catch (const DockerError& error) {
        // The error output must end by telling that the local database was left unchanged.
        EXPECT_TRUE(error.output().ends_with("\nLocal database left as it was.")) << error.output();
    }
    EXPECT_EQ(sql("SELECT * FROM wp_options ORDER BY option_id"), before);
    EXPECT_EQ(sql("SHOW TABLES"), "wp_options\n");
    EXPECT_EQ(log().back(), "Local database left as it was.");
    // The files were not asked for but count as done, and the database step failed.
    EXPECT_EQ(importer.importState(), (ImportState{true, false}));
    // Its copy held nothing the database does not, and is gone.
    EXPECT_TRUE(std::ranges::none_of(fs::directory_iterator(site.path()), [](const fs::directory_entry& entry) {
        return entry.path().filename().string().find("qvrn-database-backup-") != std::string::npos;
    }));
}

// While a database pull, push or import of the site runs, an import of its database is
// refused at once, naming what runs, before any file is copied; one of files alone runs.
TEST_F(SiteImporterTest, AnImportIntoASiteWhoseDatabaseIsBusyIsRefusedAtOnce) {
    TestPackage().manifest(kRemote).database(remoteDump()).file("wp-content/plugins/p/p.php", "<?php").write(package);
    const fs::path copied = site.wpContentPath() / "plugins/p/p.php";
    // One case for each kind of work that holds the site's database lock, with the words the
    // refusal must use.
    const std::vector<std::pair<SiteDatabaseLock::Work, std::string>> cases = {
        {SiteDatabaseLock::Work::pull, "A database pull of this site is running"},
        {SiteDatabaseLock::Work::push, "A database push of this site is running"},
        {SiteDatabaseLock::Work::packageImport, "A package import into this site is running"},
    };
    for (const auto& [holder, words] : cases) {
        SCOPED_TRACE(words);
        // The lock is held for the scope of this case, while both ways of importing are tried.
        const SiteDatabaseLock running(site, holder);
        const std::string refusal = words + ": wait until it has ended, then start this one again.";
        // A retry of the database step is refused in the same way as a full import.
        for (const auto& attempt :
             std::vector<std::function<void()>>{[&] { importer.importPackage(package.string(), site, true, true); },
                                                [&] { importer.retryDatabaseImport(package.string(), site); }}) {
            try {
                attempt();
                FAIL() << "imported";
            } catch (const SiteDatabaseBusy& error) {
                EXPECT_EQ(error.what(), refusal);
                EXPECT_EQ(error.running(), holder);
            }
        }
        // The refusal comes before the file step, so the package's plugin file never appears.
        EXPECT_FALSE(fs::exists(copied));
    }
    // No case reached the mysql client.
    EXPECT_FALSE(mysqlWasCalled());
    // With the lock held by a pull, a files-only import still runs and copies the plugin.
    const SiteDatabaseLock running(site, SiteDatabaseLock::Work::pull);
    importer.importPackage(package.string(), site, false, true);
    EXPECT_EQ(readFile(copied), "<?php");
}

// Killed anywhere, a first import or a retried one leaves the site's tables as they were or
// as the package has them; the next import clears what the killed one left.
TEST_F(SiteImporterTest, AnImportKilledAnywhereLeavesTheOldTablesOrTheNew) {
    // Enough rows that the kill points can fall in the middle of a table.
    const int rows = 300;
    TestPackage().manifest(kRemote).database(test::swapRowsDump(rows)).write(package);
    sql(test::swapOldTables());
    const std::string before = test::databaseSnapshot(env, database);
    // A second project loaded directly with the old tables and then the package dump gives the
    // snapshot a finished import must match.
    const std::string other = env.startProject("qvrn-direct");
    env.mysql(other, test::swapOldTables() + test::swapRowsDump(rows));
    const std::string after = test::databaseSnapshot(env, other);

    for (const bool retry : {false, true}) {
        for (const test::SwapKillPoint& point : test::swapKillPoints(rows)) {
            // A retry runs the same step: two points show that it is the same.
            if (retry && point.checkpoint != "swapped" && point.table != "wp_b") continue;
            SCOPED_TRACE(point.name + (retry ? ", retried" : ""));
            // The import runs in a child with its own SyncProgress and importer; points that name
            // a checkpoint get a seam that kills the group there, and the others are reached
            // through the database state.
            const bool killed = test::runUntilKilled(
                [&] {
                    SyncProgress childProgress;
                    SiteImporter::Seams seams;
                    if (!point.checkpoint.empty()) seams.swapCheckpoint = test::killGroupAt(point.checkpoint);
                    SiteImporter child(childProgress, docker, seams);
                    if (retry)
                        child.retryDatabaseImport(package.string(), site);
                    else
                        child.importPackage(package.string(), site, true, false);
                },
                test::swapPointReached(env, database, point));
            EXPECT_TRUE(killed);
            const std::string now = test::databaseSnapshot(env, database);
            // Wherever the kill lands, the site holds the old tables or the imported ones, never a
            // mix.
            EXPECT_TRUE(now == before || now == after) << now;
            if (!point.checkpoint.empty()) {
                // A kill at the "swapped" checkpoint leaves the new tables; a kill at any other
                // checkpoint leaves the old.
                EXPECT_EQ(now, point.checkpoint == "swapped" ? after : before);
            }

            // A full import after the kill must reach the imported state and leave no scratch
            // tables behind from the killed run.
            importer.importPackage(package.string(), site, true, false);
            EXPECT_EQ(test::databaseSnapshot(env, database), after);
            EXPECT_EQ(test::scratchTables(env, database), "");
            // Puts the old tables back so the next point starts from the same database.
            sql("DROP TABLE wp_a, wp_b, wp_keep;\n" + test::swapOldTables());
        }
    }
}

// A dump tool writes ALTER DATABASE of the database it dumps (here the site's own) around
// the routines, triggers and events made under another collation, and double quotes in
// those made under ANSI_QUOTES: the package imports, and every object comes back as the
// source has it, its definer aside.
TEST_F(SiteImporterTest, ADumpToolDumpGivesBackEveryObjectAsTheSourceHasIt) {
    // source is the SHOW CREATE text of every object, which the import must reproduce.
    sql(test::collatedObjectsSql(database) + test::ansiQuotedObjectsSql());
    const std::string source = test::showCreateAll(env, database);
    TestPackage().manifest(kRemote).database(test::dumpToolDump(database)).write(package);
    // The database is emptied, and a table and view are added that the import must replace, since
    // the final text must equal source.
    test::emptyDatabase(env, database);
    sql("CREATE TABLE wp_t (id int); CREATE VIEW wp_vt AS SELECT 1 AS id;");

    importer.importPackage(package.string(), site, true, false);

    EXPECT_EQ(test::showCreateAll(env, database), source);
    EXPECT_EQ(importer.importState(), (ImportState{true, true}));
    // No scratch database from the import remains.
    EXPECT_EQ(test::scratchDatabases(env, database), "");
}

// What the server refuses to make again after the swap is named once with the server's
// words; the rest is made, nothing of the import is left, and a pull runs as any after it.
TEST_F(SiteImporterTest, ObjectsTheServerRefusesAreNamedOnceAndAPullRunsAsAnyAfterThem) {
    TestPackage().manifest(kRemote).database(test::refusedObjectsDump()).write(package);
    try {
        importer.importPackage(package.string(), site, true, false);
        FAIL() << "imported";
    } catch (const DockerError& error) {
        // The server's own words for the refused objects, followed by where the previous database
        // was saved.
        EXPECT_EQ(error.output(),
                  test::refusedObjectsWords(database) + " A copy of the previous database is in " + backup().string());
    }
    // v_broken may appear in only one log line, however many steps hit it.
    EXPECT_EQ(std::ranges::count_if(log(),
                                    [](const std::string& line) { return line.find("v_broken") != std::string::npos; }),
              1)
        << testing::PrintToString(log());
    // The objects the server accepted were still made.
    EXPECT_EQ(test::replayedObjects(env, database), "t_fine\nv_fine\n");
    test::expectNoSwapLeftovers(env, site, database);

    // A pull through a fake plugin server after the failed import must work as usual and leave no
    // swap leftovers.
    test::FakePluginServer server;
    server.setDump(remoteDump());
    SyncClient client{server.remoteUrl(), server.apiKey()};
    DatabaseSync(client, progress, docker).pull(site, server.remoteUrl());
    EXPECT_EQ(sql("SELECT COUNT(*) FROM wp_options"), "4\n");
    test::expectNoSwapLeftovers(env, site, database);
}

// The client would read its own files (its environment holds the database's passwords) into
// a table that a later push sends away.
TEST_F(SiteImporterTest, APackageWhoseDumpHasTheClientReadAFileFailsWithTheDatabaseUnchanged) {
    sql("CREATE TABLE keep (v int); INSERT INTO keep VALUES (7);");
    // The dump drops and recreates keep, then asks the client to load a local file into it.
    TestPackage()
        .manifest(kRemote)
        .database(
            "DROP TABLE IF EXISTS `keep`;\nCREATE TABLE `keep` (`v` text);\n"
            "LOAD DATA LOCAL INFILE '/proc/self/environ' INTO TABLE `keep`;\n")
        .write(package);
    try {
        importer.importPackage(package.string(), site, true, false);
        FAIL() << "imported";
    } catch (const DockerError& error) {
        // The refusal must come before the DROP takes effect, as the unchanged keep table below
        // shows.
        test::expectLocalFileRefused(error);
    }
    EXPECT_EQ(sql("SHOW TABLES"), "keep\n");
    EXPECT_EQ(sql("SELECT v FROM keep"), "7\n");
    // Files were not asked for and count as done; the database step failed.
    EXPECT_EQ(importer.importState(), (ImportState{true, false}));
}

TEST_F(SiteImporterTest, DatabaseStepFailuresAreClearAndChangeNothing) {
    struct Case {
        const char* name;
        TestPackage package;
        std::string error;
        // When true, the case fails before the file step, so the first value of the state stays
        // false.
        bool beforeFiles = false;  // refused before the file step: nothing at all imported
    };
    const std::string before = "CREATE TABLE keep (v int); INSERT INTO keep VALUES (7);";
    sql(before);
    const std::vector<Case> cases = {
        {"no dump", TestPackage().manifest(kRemote), "Database import failed: No database dump found in package"},
        {"empty address", TestPackage().manifest("").database(remoteDump()),
         "Database import failed: the package's manifest names no site address (site_url) to rewrite", true},
        // "a" would be rewritten in every word of the database.
        {"bare word address", TestPackage().manifest("a").database(remoteDump()),
         "Database import failed: the package's site_url \"a\" is not an absolute http or https address", true},
        {"address without host", TestPackage().manifest("https:///x").database(remoteDump()),
         "Database import failed: the package's site_url \"https:///x\" is not an absolute http or https address",
         true},
        {"other scheme", TestPackage().manifest("ftp://remote.example").database(remoteDump()),
         "Database import failed: the package's site_url \"ftp://remote.example\" is not an absolute http or https "
         "address",
         true},
        {"bare word home", TestPackage().manifest(kRemote, R"("home_url":"e")").database(remoteDump()),
         "Database import failed: the package's home_url \"e\" is not an absolute http or https address", true},
        // "wp" begins every wp_ table: moving it to wp_ would make wp__options.
        {"prefix that only begins the tables",
         TestPackage().manifest(kRemote, R"("db_prefix":"wp")").database(remoteDump()),
         "Database import failed: the dump holds no wpoptions table, so its tables do not use the package's table "
         "prefix wp"},
        {"corrupt gzip", TestPackage().manifest(kRemote).file("database.sql.gz", "\x1f\x8bnot really gzip"),
         "Database import failed: Could not decompress database file"},
        {"truncated gzip",
         TestPackage().manifest(kRemote).file("database.sql.gz", test::gzipBytes(remoteDump()).substr(0, 40)),
         "Database import failed: Could not decompress database file"},
        {"prefix not in dump", TestPackage().manifest(kRemote, R"("db_prefix":"abc_")").database(remoteDump()),
         "Database import failed: the dump holds no table with the package's table prefix abc_"},
    };
    // progress and the recorded docker calls are reset for each case, so the log and mysql checks
    // see only that case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress.reset();
        env.clearDockerCalls();
        c.package.write(package);
        EXPECT_EQ(importErrorOf([&] { importer.importPackage(package.string(), site, true, false); }), c.error);
        // Every case fails the database step; only cases refused before the file step also leave
        // the file step not done.
        EXPECT_EQ(importer.importState(), (ImportState{!c.beforeFiles, false}));
        const Lines lines = log();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "Import finished successfully!"), lines.end());
        // Every failure here comes before the mysql client is started.
        EXPECT_FALSE(mysqlWasCalled());
        EXPECT_TRUE(leftovers().empty());
    }
    // After all cases the database still holds only keep.
    EXPECT_EQ(sql("SHOW TABLES"), "keep\n");

    // A retry reads the package again and fails on the missing dump as well.
    TestPackage().manifest(kRemote).write(package);
    EXPECT_EQ(importErrorOf([&] { importer.retryDatabaseImport(package.string(), site); }),
              "Database import failed: No database dump found in package");
}

TEST_F(SiteImporterTest, SizesFromThePackageAreCheckedBeforeTheyFillTheDisk) {
    // The free space less its margin leaves room for 150,000 bytes.
    SiteImporter::Seams seams;
    // 64 MiB is the margin; every folder reports 150,000 bytes beyond it.
    seams.freeSpace = [](const fs::path&) { return (std::uint64_t{64} << 20) + 150000; };
    SiteImporter tight{progress, docker, seams};

    // A dump that inflates beyond the room is named for what it is.
    TestPackage().manifest(kRemote).database(remoteDump() + std::string(200000, '\n')).write(package);
    EXPECT_EQ(importErrorOf([&] { tight.importPackage(package.string(), site, true, false); }),
              "Database import failed: The database file is larger than " + formatByteCount(150000) +
                  " after decompression, more than the disk can hold");
    EXPECT_FALSE(mysqlWasCalled());

    // With no room at all the disk is named, not a size of "Zero KB".
    seams.freeSpace = [](const fs::path&) { return std::uint64_t{64} << 20; };
    SiteImporter full{progress, docker, seams};
    const std::string failure = importErrorOf([&] { full.importPackage(package.string(), site, true, false); });
    // The message names the import's scratch folder, whose name starts with qvrn-import- under the
    // private temp folder.
    EXPECT_TRUE(failure.starts_with("Database import failed: The disk holding " +
                                    (privateTempFolder() / "qvrn-import-").string()))
        << failure;
    EXPECT_TRUE(failure.ends_with(" is too full to decompress the database file")) << failure;
    EXPECT_FALSE(mysqlWasCalled());

    // The manifest is read before anything else is unpacked: a package whose manifest is
    // unusable fails on it, not on the size of its other entries.
    TestPackage().file("manifest.json", "not json").file("wp-content/big.bin", std::string(200000, 'x')).write(package);
    try {
        tight.importPackage(package.string(), site, false, true);
        ADD_FAILURE() << "imported";
    } catch (const std::exception& error) {
        // The manifest error is not an ImportError, so any std::exception is caught.
        EXPECT_TRUE(std::string(error.what()).starts_with("ImportManifest: not valid JSON")) << error.what();
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SiteImporterTest, AWpContentThatIsAFileFailsTheFileStep) {
    TestPackage().manifest(kRemote).file("wp-content", "not a folder").write(package);
    // A wp-content that is a file fails the file step with an ImportError.
    EXPECT_EQ(importErrorOf([&] { importer.importPackage(package.string(), site, false, true); }),
              "File import failed: Could not read package wp-content directory");
    // The file step failed, and the database step, not asked for, does not count as done here.
    EXPECT_EQ(importer.importState(), (ImportState{false, false}));
    const Lines lines = log();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Import finished successfully!"), lines.end());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SiteImporterTest, ADumpThatIsNotUtf8IsImportedAsBytes) {
    TestPackage()
        .manifest(kRemote)
        .database("CREATE TABLE latin (v BLOB);\nINSERT INTO latin VALUES ('caf\xE9 " + kRemote + "/\xFF');\n")
        .write(package);
    importer.importPackage(package.string(), site, true, false);
    // HEX compares the stored bytes exactly, so any conversion of the non-UTF-8 bytes would change
    // the result; the address between them is still rewritten.
    EXPECT_EQ(sql("SELECT HEX(v) FROM latin"), "636166E920687474703A2F2F6C6F63616C686F73743A383038302FFF\n");
}

TEST_F(SiteImporterTest, HostileContentStaysInsideTheSite) {
    TestFolder outside{"outside"};
    // A file outside the site that no package entry may read or overwrite.
    const fs::path secret = outside.write("secret.txt", "private");
    // The site holds a link out of wp-content and a folder where the package has a file.
    fs::create_symlink(outside.path(), site.wpContentPath() / "linked");
    fs::create_directories(site.wpContentPath() / "plugins/thing");
    writeFileAtomically(site.wpContentPath() / "plugins/thing/main.php", "<?php // mine");
    // Link entries pointing outside, a file under a link entry, a file under the site's own link,
    // a file where the site has a folder, and one plain file.
    TestPackage()
        .manifest(kRemote)
        .symlink("wp-content/key.txt", secret.string())
        .symlink("wp-content/dir", outside.path().string())
        .file("wp-content/dir/planted.txt", "planted")
        .file("wp-content/linked/secret.txt", "overwritten")
        .file("wp-content/plugins/thing", "a file in place of a folder")
        .file("wp-content/ok.txt", "ok")
        .write(package);

    importer.importPackage(package.string(), site, false, true);

    // The outside folder still holds only secret.txt, with its content unchanged.
    EXPECT_EQ(readFile(secret), "private");
    EXPECT_EQ(fs::directory_iterator(outside.path())->path().filename(), "secret.txt");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
    // The key.txt link entry is skipped, so nothing exists under that name.
    EXPECT_FALSE(fs::is_symlink(site.wpContentPath() / "key.txt"));
    EXPECT_FALSE(fs::exists(site.wpContentPath() / "key.txt"));
    // dir is made as a real folder inside wp-content, and planted.txt lands there rather than
    // outside.
    EXPECT_FALSE(fs::is_symlink(site.wpContentPath() / "dir"));
    EXPECT_EQ(readFile(site.wpContentPath() / "dir/planted.txt"), "planted");
    // The site's folder and its file survive the package file of the same name.
    EXPECT_EQ(readFile(site.wpContentPath() / "plugins/thing/main.php"), "<?php // mine");
    EXPECT_EQ(readFile(site.wpContentPath() / "ok.txt"), "ok");
    const Lines lines = log();
    // Each skipped entry is logged with its reason; the two files copied are dir/planted.txt and
    // ok.txt.
    for (const std::string expected :
         {"Skipped wp-content/key.txt: not a regular file or folder",
          "Skipped wp-content/dir: not a regular file or folder",
          "Skipped linked/secret.txt: a link or a file is in the way",
          "Skipped plugins/thing: a folder is in its place", "Copied 2 files to wp-content"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }

    // A path that climbs out of the package is refused at extraction, before any step runs.
    TestPackage().manifest(kRemote).file("wp-content/../../escape.txt", "x").write(package);
    EXPECT_EQ(importErrorOf([&] { importer.importPackage(package.string(), site, true, true); }),
              "Extraction failed: the package holds an entry with an unsafe path: wp-content/../../escape.txt");
    EXPECT_EQ(importer.importState(), (ImportState{false, false}));
    EXPECT_TRUE(leftovers().empty());
}

// A skipped step completes the import, but a skipped file step imported no file.
TEST_F(SiteImporterTest, SkippedStepsStillCountAsCompleted) {
    TestPackage().manifest(kRemote).database(remoteDump()).file("wp-content/a.txt", "a").write(package);
    // With neither step asked for, the first two values are true and the third, files imported, is
    // false.
    importer.importPackage(package.string(), site, false, false);
    EXPECT_EQ(log(), (Lines{"Extracting package...", "Package from: " + kRemote, "Import finished successfully!"}));
    EXPECT_EQ(importer.importState(), (ImportState{true, true, false}));
    EXPECT_FALSE(fs::exists(site.wpContentPath() / "a.txt"));
    EXPECT_FALSE(mysqlWasCalled());

    progress.reset();
    // A wp-content folder with no files still counts as an imported file step, with zero files
    // copied.
    TestPackage().manifest(kRemote).folder("wp-content/").write(package);
    importer.importPackage(package.string(), site, false, true);
    EXPECT_EQ(log(), (Lines{"Extracting package...", "Package from: " + kRemote, "Importing wp-content files...",
                            "Copied 0 files to wp-content", "File import complete.", "Import finished successfully!"}));
    EXPECT_EQ(importer.importState(), (ImportState{true, true, true}));

    // Files asked for from a package without wp-content: the step is skipped, not imported.
    progress.reset();
    // No wp-content in the package: the file step is skipped, so the third value stays false
    // although files were asked for.
    TestPackage().manifest(kRemote).database(remoteDump()).write(package);
    // The database step is made to fail so the test can read the state at that point.
    env.failDocker("exec-mysql-client", 1, "ERROR 2002 (HY000): Can't connect to server\n", 1);
    EXPECT_THROW(importer.importPackage(package.string(), site, true, true), DockerError);
    EXPECT_EQ(importer.importState(), (ImportState{true, false, false}));
}

TEST_F(SiteImporterTest, ReportsCopyProgressEveryFiftyFiles) {
    TestPackage files;
    files.manifest(kRemote);
    // Names run from f1000 to f1119.
    for (int i = 0; i < 120; ++i) files.file("wp-content/uploads/f" + std::to_string(1000 + i) + ".txt", "x");
    files.write(package);
    std::vector<std::int64_t> processed;
    // The subscription lives to the end of the test, so every processedFiles change is recorded.
    const Subscription subscription = progress.subscribe([&](SyncProgress::Field field) {
        if (field == SyncProgress::Field::processedFiles) processed.push_back(progress.processedFiles());
    });
    importer.importPackage(package.string(), site, false, true);
    // Progress is reported after the first file, after every 50 files from there, and after the
    // last: 1, 51, 101 and 120.
    EXPECT_EQ(processed, (std::vector<std::int64_t>{1, 51, 101, 120}));
    EXPECT_EQ(progress.totalFiles(), 120);
    // The last file copied is reported as the current one.
    EXPECT_EQ(progress.currentFile(), "uploads/f1119.txt");
}

TEST_F(SiteImporterTest, ReadsTheManifestWithoutTouchingProgressOrState) {
    TestPackage().manifest(kRemote, R"("wp_version":"6.5")").database(remoteDump()).write(package);
    const ImportManifest manifest = importer.readManifest(package.string());
    EXPECT_EQ(manifest.site_url, kRemote);
    EXPECT_EQ(manifest.wp_version, "6.5");
    // readManifest writes no log line and leaves no scratch folder.
    EXPECT_TRUE(progress.logs().empty());
    EXPECT_TRUE(leftovers().empty());

    // A manifest is small; a huge one is refused before it is parsed.
    TestPackage().file("manifest.json", "{\"site_url\":\"" + std::string(2u << 20, 'x') + "\"}").write(package);
    EXPECT_EQ(importErrorOf([&] { importer.readManifest(package.string()); }),
              "Invalid import package: manifest.json is larger than 1 MiB");
    EXPECT_TRUE(leftovers().empty());

    // A manifest inside a subfolder does not count; it must be at the package root.
    TestPackage().folder("site/").file("site/manifest.json", "{\"site_url\":\"x\"}").write(package);
    EXPECT_EQ(importErrorOf([&] { importer.readManifest(package.string()); }), "Package is missing manifest.json");
    // A full import fails in the same way and leaves both steps not done.
    EXPECT_EQ(importErrorOf([&] { importer.importPackage(package.string(), site, true, true); }),
              "Package is missing manifest.json");
    EXPECT_EQ(importer.importState(), (ImportState{false, false}));
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace qvrn
