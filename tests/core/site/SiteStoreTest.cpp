/*
 * Tests SiteStore, which keeps the site list in memory and saves it as sites.json in a data
 * folder. Opening reads the file; content it cannot read (bad JSON, wrong shape, an invalid
 * record, a FIFO or a folder) is renamed aside under a name stamped from the injected clock, and
 * if that rename fails saving is switched off with a reason. add, update and remove change memory
 * first, tell subscribers willChange then didChange, and hand a write of the whole list to a write
 * runner. The tests check the file layout and mode, reload order, duplicate ids, failed writes and
 * writes that run late or out of order.
 */
#include "platform/AtomicFile.h"
#include "platform/DateFormat.h"
#include "site/SiteStore.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qvrn {
namespace {

using test::TestFolder;
namespace fs = std::filesystem;

// 2025-03-01T10:20:30Z
const TimePoint fixedNow = *parseIso8601("2025-03-01T10:20:30Z");
// A clock that always returns the same instant makes the stamp in set-aside file names
// predictable.
Clock fixedClock() {
    return [] { return fixedNow; };
}

// Builds the Site directly rather than through Site::make so tests control the id and createdAt;
// phpVersion and webServer keep Site's defaults.
Site makeSite(std::string id, std::int64_t httpPort, std::int64_t httpsPort, std::int64_t mysqlPort,
              std::string name = "My Blog") {
    Site site;
    site.id = std::move(id);
    // The slug is taken before name is moved from, since makeSlug would otherwise see a moved-from
    // string.
    site.slug = Site::makeSlug(name);
    site.name = std::move(name);
    site.httpPort = httpPort;
    site.httpsPort = httpsPort;
    site.mysqlPort = mysqlPort;
    site.createdAt = fixedNow;
    return site;
}

const std::string idA = "00000000-0000-4000-8000-00000000000A";
const std::string idB = "00000000-0000-4000-8000-00000000000B";

std::vector<std::string> names(const std::vector<Site>& sites) {
    std::vector<std::string> result;
    for (const auto& s : sites) result.push_back(s.name);
    return result;
}

class SiteStoreTest : public ::testing::Test {
protected:
    TestFolder folder{"site-store"};
    // The data folder is not created by the test, so the first test can check that the store makes
    // it.
    fs::path data = folder / "data" / "Quillhaven";
    fs::path file = data / "sites.json";

    // Each call opens a fresh store that reads the file, which is how tests see what actually
    // reached disk.
    SiteStore open() { return SiteStore(data, fixedClock()); }
};

// Construction creates the folder but no file; usedPorts gathers all three ports of every site.
TEST_F(SiteStoreTest, FirstRunStartsEmptyAndWritesOnFirstAdd) {
    SiteStore store = open();
    EXPECT_TRUE(store.sites().empty());
    EXPECT_TRUE(store.usedPorts().empty());
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_FALSE(fs::exists(file));

    store.add(makeSite(idA, 8080, 4430, 33060));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(store.usedPorts(), (std::set<std::int64_t>{8080, 4430, 33060}));
}

// The expected text is a JSON array with two-space indent, sorted keys, no trailing newline and
// escaped quotes; "8.3" and "apache" come from Site's defaults, since makeSite sets neither.
TEST_F(SiteStoreTest, WritesPrettySortedJsonWithoutAbsentConnection) {
    SiteStore store = open();
    Site site = makeSite(idA, 8080, 4430, 33060, "A/B \"quoted\"");
    store.add(site);
    const std::string text = readFile(file);
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"createdAt\": \"2025-03-01T10:20:30Z\",\n"
              "    \"httpPort\": 8080,\n"
              "    \"httpsPort\": 4430,\n"
              "    \"id\": \"00000000-0000-4000-8000-00000000000A\",\n"
              "    \"mysqlPort\": 33060,\n"
              "    \"name\": \"A/B \\\"quoted\\\"\",\n"
              "    \"phpVersion\": \"8.3\",\n"
              "    \"slug\": \"a-b-quoted\",\n"
              "    \"webServer\": \"apache\"\n"
              "  }\n"
              "]");

    site.remoteSyncConfig = RemoteSyncConfig{"https://r.test", "https://r.test", RemoteEnvironment::staging};
    store.update(site);
    EXPECT_NE(readFile(file).find("    \"remoteSyncConfig\": {\n"
                                  "      \"apiKeyRef\": \"https://r.test\",\n"
                                  "      \"environment\": \"staging\",\n"
                                  "      \"remoteURL\": \"https://r.test\"\n"
                                  "    },\n"),
              std::string::npos);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SiteStoreTest, ReloadsWhatItWroteInOrder) {
    {
        SiteStore store = open();
        store.add(makeSite(idB, 8081, 4431, 33061, "Second"));
        store.add(makeSite(idA, 8080, 4430, 33060, "First"));
    }
    SiteStore reopened = open();
    // Reload keeps insertion order, not id order.
    EXPECT_EQ(names(reopened.sites()), (std::vector<std::string>{"Second", "First"}));
    EXPECT_EQ(reopened.site(idA)->httpPort, 8080);
}

// add accepts a repeated id; site() and update act on the first match only, while remove drops
// every entry with that id, and the reopen shows the removal was saved.
TEST_F(SiteStoreTest, DuplicateIdsUpdateFirstRemoveAllLookUpFirst) {
    SiteStore store = open();
    store.add(makeSite(idA, 8080, 4430, 33060, "one"));
    store.add(makeSite(idB, 8081, 4431, 33061, "other"));
    store.add(makeSite(idA, 8082, 4432, 33062, "two"));
    EXPECT_EQ(store.site(idA)->name, "one");

    Site changed = makeSite(idA, 8080, 4430, 33060, "one changed");
    store.update(changed);
    EXPECT_EQ(names(store.sites()), (std::vector<std::string>{"one changed", "other", "two"}));

    store.remove(idA);
    EXPECT_EQ(names(store.sites()), (std::vector<std::string>{"other"}));
    EXPECT_EQ(store.site(idA), std::nullopt);
    EXPECT_EQ(names(open().sites()), (std::vector<std::string>{"other"}));
}

TEST_F(SiteStoreTest, UpdateOfUnknownIdWritesNothingButRemoveAlwaysSaves) {
    SiteStore store = open();
    store.add(makeSite(idA, 8080, 4430, 33060));
    const std::string written = readFile(file);
    // The file is deleted so that any later write is visible as its reappearance.
    fs::remove(file);

    std::vector<SiteStore::Change> changes;
    auto subscription = store.subscribe([&](SiteStore::Change c) { changes.push_back(c); });
    // An update whose id matches nothing neither writes nor notifies.
    store.update(makeSite(idB, 9000, 9001, 9002));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(changes.empty());

    // Removing an unknown id still notifies and writes the unchanged list, recreating the same
    // file content.
    store.remove(idB);
    EXPECT_EQ(readFile(file), written);
    EXPECT_EQ(changes, (std::vector{SiteStore::Change::willChange, SiteStore::Change::didChange}));
}

TEST_F(SiteStoreTest, ObserversSeeEachChangeBeforeAndAfter) {
    SiteStore store = open();
    std::vector<std::size_t> countsSeen;
    auto subscription = store.subscribe([&](SiteStore::Change c) {
        // By the time didChange arrives the list has already changed, so the sizes seen are 1, 2,
        // 1.
        if (c == SiteStore::Change::didChange) countsSeen.push_back(store.sites().size());
    });
    store.add(makeSite(idA, 8080, 4430, 33060));
    store.add(makeSite(idB, 8081, 4431, 33061));
    store.remove(idA);
    EXPECT_EQ(countsSeen, (std::vector<std::size_t>{1, 2, 1}));
    // Resetting the subscription handle stops further callbacks.
    subscription.reset();
    store.remove(idB);
    EXPECT_EQ(countsSeen.size(), 3u);
}

TEST_F(SiteStoreTest, FailedWriteKeepsTheChangeInMemory) {
    SiteStore store = open();
    fs::remove_all(data);
    // A plain file where the data folder belongs makes the write fail; add must not throw and must
    // keep the new site in memory.
    folder.write("data/Quillhaven", "a file where the folder belongs");
    store.add(makeSite(idA, 8080, 4430, 33060));
    EXPECT_EQ(store.sites().size(), 1u);
}

TEST_F(SiteStoreTest, HandedOutWritesLeaveTheNewestListWhateverTheirOrder) {
    std::vector<std::function<void()>> writes;
    SiteStore store = open();
    // The runner only queues writes, so the test decides when and in what order each one runs.
    store.setWriteRunner([&](std::function<void()> write) { writes.push_back(std::move(write)); });
    store.add(makeSite(idA, 8080, 4430, 33060, "First"));
    store.add(makeSite(idB, 8081, 4431, 33061, "Second"));
    EXPECT_EQ(names(store.sites()), (std::vector<std::string>{"First", "Second"}));  // memory is the truth at once
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(writes.size(), 2u);

    // Running the newer write first and the older one afterwards still leaves the newer list on
    // disk, so a late write never brings back an older list.
    writes[1]();
    EXPECT_EQ(names(open().sites()), (std::vector<std::string>{"First", "Second"}));
    writes[0]();  // late: the newer list stays
    EXPECT_EQ(names(open().sites()), (std::vector<std::string>{"First", "Second"}));

    store.remove(idA);
    // flush saves the current list itself even though its queued write has not run, and running
    // that write later changes nothing.
    store.flush();  // a write that never runs does not lose the change
    EXPECT_EQ(names(open().sites()), std::vector<std::string>{"Second"});
    writes.back()();
    EXPECT_EQ(names(open().sites()), std::vector<std::string>{"Second"});
}

TEST_F(SiteStoreTest, UnreadableFileIsSetAsideBeforeAnythingOverwritesIt) {
    // Not JSON, an object instead of an array, a record with an unsupported phpVersion, and one
    // with an invalid slug.
    const std::vector<std::string> unreadable{
        "not json",
        "{}",
        R"([{"id":"00000000-0000-4000-8000-00000000000A","name":"x","slug":"x","phpVersion":"8.4",
            "webServer":"apache","httpPort":8080,"mysqlPort":33060,"createdAt":"2025-03-01T10:20:30Z"}])",
        R"([{"id":"00000000-0000-4000-8000-00000000000A","name":"x","slug":"../x","phpVersion":"8.3",
            "webServer":"apache","httpPort":8080,"mysqlPort":33060,"createdAt":"2025-03-01T10:20:30Z"}])",
    };
    for (const std::string& content : unreadable) {
        fs::remove_all(data);
        folder.write("data/Quillhaven/sites.json", content);
        SiteStore store = open();
        EXPECT_TRUE(store.sites().empty()) << content;
        // The set-aside name is the file name plus ".unreadable-" and the fixed clock's time in
        // compact UTC form.
        const fs::path aside = data / "sites.json.unreadable-20250301T102030Z";
        EXPECT_EQ(store.setAsidePath(), aside);
        EXPECT_EQ(store.saveDisabledReason(), std::nullopt);
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(readFile(aside), content);

        // The next save writes a new sites.json and leaves the set-aside copy untouched.
        store.add(makeSite(idA, 8080, 4430, 33060));
        EXPECT_EQ(readFile(aside), content);
        EXPECT_EQ(open().sites().size(), 1u);
    }
}

TEST_F(SiteStoreTest, AFifoOrFolderInPlaceOfTheFileIsSetAsideWithoutWaiting) {
    // Opening a FIFO for reading waited for a writer forever: the app never started.
    for (const bool fifo : {true, false}) {
        fs::remove_all(data);
        fs::create_directories(data);
        if (fifo) {
            ASSERT_EQ(::mkfifo((data / "sites.json").c_str(), 0600), 0);
        } else {
            fs::create_directories(data / "sites.json");
        }
        SiteStore store = open();
        EXPECT_TRUE(store.sites().empty());
        EXPECT_EQ(store.setAsidePath(), data / "sites.json.unreadable-20250301T102030Z");
        store.add(makeSite(idA, 8080, 4430, 33060));
        EXPECT_EQ(open().sites().size(), 1u);
    }
}

// A set-aside copy from an earlier run holding the same stamped name is kept, and the new one gets
// a "-2" suffix instead.
TEST_F(SiteStoreTest, EarlierSetAsideCopyIsNeverReplaced) {
    folder.write("data/Quillhaven/sites.json.unreadable-20250301T102030Z", "first");
    folder.write("data/Quillhaven/sites.json", "second");
    SiteStore store = open();
    EXPECT_EQ(readFile(data / "sites.json.unreadable-20250301T102030Z"), "first");
    EXPECT_EQ(store.setAsidePath(), data / "sites.json.unreadable-20250301T102030Z-2");
    EXPECT_EQ(readFile(data / "sites.json.unreadable-20250301T102030Z-2"), "second");
}

TEST_F(SiteStoreTest, SavingStaysOffWhenTheUnreadableFileCannotBeSetAside) {
    // A data folder path so long that "sites.json" and its side file still fit in PATH_MAX
    // but the set-aside name does not: the rename fails even for root.
    fs::path deep = data;
    // Target is 4075 - 11 = 4064: the loop appends folders of at most 200 'd' characters until the
    // folder path is 4064 long, making the file path 4075.
    const std::size_t target = 4075 - std::string("/sites.json").size();
    while (deep.string().size() + 1 < target) {
        const std::size_t room = target - deep.string().size() - 1;
        deep /= std::string(std::min<std::size_t>(room, 200), 'd');
    }
    const std::size_t length = (deep / "sites.json").string().size();
    // 4075 plus the 28-character set-aside suffix reaches 4103, over the 4096 limit, while 4075
    // plus 12 characters for a temporary name stays at 4087.
    ASSERT_GE(length + std::string(".unreadable-20250301T102030Z").size(), 4096u);
    ASSERT_LE(length + std::string(".").size() + std::string(".tmp-XXXXXX").size(), 4095u);
    fs::create_directories(deep);
    const std::string content = "[ broken";
    writeFileAtomically(deep / "sites.json", content);

    SiteStore store(deep, fixedClock());
    EXPECT_TRUE(store.sites().empty());
    // With no set-aside path, saving is disabled and the reason text tells the user changes will
    // not be saved.
    EXPECT_EQ(store.setAsidePath(), std::nullopt);
    ASSERT_TRUE(store.saveDisabledReason().has_value());
    EXPECT_NE(store.saveDisabledReason()->find("will not be saved"), std::string::npos);

    // The site is kept in memory, but the broken file is left byte for byte as it was, so its
    // content is not lost.
    store.add(makeSite(idA, 8080, 4430, 33060));
    EXPECT_EQ(store.sites().size(), 1u);
    EXPECT_EQ(readFile(deep / "sites.json"), content);
}

}  // namespace
}  // namespace qvrn
