/*
 * Checks that InterruptedWork::find reports two kinds of interrupted work: sites that hold an
 * import marker, and site folders that still hold the creation marker. Findings come back in a
 * fixed order, each with the message its kind gives. dismiss clears findings without removing any
 * folder. The fixture points Paths at a test folder for each test and restores the environment's
 * paths afterwards, so root is the test's own sites folder.
 */
#include "transfer/InterruptedWork.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "site/SiteLifecycle.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using Kind = InterruptedWork::Kind;

class InterruptedWorkTest : public ::testing::Test {
protected:
    // Each test gets its own home and data folders, so markers and sites never touch real ones.
    // The destructor sets the paths back from the environment.
    InterruptedWorkTest() {
        Paths::setCurrent(Paths(folder / "home", folder / "data"));
        root = Paths::current().sitesRoot();
    }
    ~InterruptedWorkTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    Site siteWithFolder(const std::string& name) {
        Site site = Site::make(name, PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
        fs::create_directories(site.path());
        return site;
    }
    // The import marker's first line names the kind ("swap" or "over") and its second line the
    // backup path, as the findings below read them back.
    static void mark(const Site& site, const std::string& text) {
        writeFileAtomically(site.path() / InterruptedWork::markerName, text);
    }
    // A folder as a creation leaves it while it runs.
    fs::path creationFolder(const std::string& slug) {
        fs::create_directories(root / slug);
        writeFileAtomically(root / slug / SiteLifecycle::creationMarkerName, slug + "\n");
        return root / slug;
    }

    test::TestFolder folder{"interrupted"};
    fs::path root;
};

TEST_F(InterruptedWorkTest, FindsUnfinishedImportsAndCreations) {
    const Site swapped = siteWithFolder("Blog");
    const Site over = siteWithFolder("Shop");
    const Site quiet = siteWithFolder("Quiet");
    mark(swapped, "swap\n/sites/blog/qvrn-database-backup-1.sql\n");
    mark(over, "over\n/sites/shop/qvrn-database-backup-2.sql\n");
    creationFolder("zeta");
    creationFolder("half-made");
    fs::create_directories(root / "kept");  // what "Delete (keep files)" leaves: the user's own folder
    writeFileAtomically(root / "notes.txt", "a file is no site folder");
    fs::create_directory_symlink(folder.path(), root / "linked");

    // Only the three sites passed in are checked for markers, and Quiet has none.
    const std::vector<InterruptedWork> found = InterruptedWork::find(root, {swapped, over, quiet});

    // The kept folder without a marker, the plain file and the directory link give no findings.
    // Site findings come first, then creation folders in name order, so half-made precedes zeta
    // though it was created later.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].kind, Kind::swappedImport);
    EXPECT_EQ(found[0].siteName, "Blog");
    EXPECT_EQ(found[0].backup, "/sites/blog/qvrn-database-backup-1.sql");
    EXPECT_EQ(found[0].message(),
              "A database import into \"Blog\" was interrupted. The site keeps a whole database, the previous one or "
              "the imported one; the tables the import left are removed at the next pull or import. The previous "
              "database is saved in /sites/blog/qvrn-database-backup-1.sql.");
    EXPECT_EQ(found[1].kind, Kind::importOver);
    EXPECT_EQ(found[1].message(),
              "A database import into \"Shop\" was interrupted and may have left the database incomplete. Nothing "
              "was changed since; the previous database is saved in /sites/shop/qvrn-database-backup-2.sql if you "
              "want to import it again.");
    EXPECT_EQ(found[2].kind, Kind::unfinishedSite);
    EXPECT_EQ(found[2].folder, root / "half-made");
    EXPECT_EQ(found[2].message(), "Creating a site in " + (root / "half-made").string() +
                                      " did not finish. Its folder, and perhaps its containers and database, were "
                                      "left as they are; remove them to use its name again.");
    EXPECT_EQ(found[3].folder, root / "zeta");
}

TEST_F(InterruptedWorkTest, DismissingForgetsFindingsAndKeepsFolders) {
    const Site site = siteWithFolder("Blog");
    mark(site, "swap\n/backup.sql\n");
    const fs::path halfMade = creationFolder("half-made");
    ASSERT_EQ(InterruptedWork::find(root, {site}).size(), 2u);
    // Every finding from a fresh find is dismissed; afterwards find returns nothing, though both
    // folders still exist.
    for (const InterruptedWork& work : InterruptedWork::find(root, {site})) InterruptedWork::dismiss(work);

    EXPECT_TRUE(InterruptedWork::find(root, {site}).empty());
    EXPECT_TRUE(fs::is_directory(halfMade));
    EXPECT_TRUE(fs::is_directory(site.path()));
}

TEST_F(InterruptedWorkTest, NothingToSayWithoutASitesFolder) {
    // A sites folder that does not exist yields no findings rather than an error.
    EXPECT_TRUE(InterruptedWork::find(root / "missing", {}).empty());
}

}  // namespace
}  // namespace qvrn
