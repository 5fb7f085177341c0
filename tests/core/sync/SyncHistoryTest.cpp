/*
 * Tests SyncHistoryStore, which keeps each site's record of sync operations in a sync-history.json
 * file in that site's folder, newest entry first and capped at 500. An append reads the current
 * file, puts the entry at the front, writes the file back and posts a notification. A file that
 * cannot be decoded reads as empty and is renamed aside before the next write, under a name
 * stamped from the store's clock. The fixture points Paths at a test folder and gives the store a
 * fixed clock, so file names and dates are predictable.
 */
#include "sync/SyncHistoryStore.h"

#include "platform/AtomicFile.h"
#include "platform/DateFormat.h"
#include "platform/Notifications.h"
#include "platform/Paths.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace qvrn {
namespace {

TEST(SyncOperationKindTest, NamesAndDirections) {
    struct Row {
        SyncOperationKind kind;
        const char* raw;
        const char* display;
        bool push;
    };
    // Raw names round-trip through syncOperationKindFromString, display names are separate from
    // them, and every push kind reports isPush.
    const Row rows[] = {
        {SyncOperationKind::contentPush, "contentPush", "Content push", true},
        {SyncOperationKind::contentPull, "contentPull", "Content pull", false},
        {SyncOperationKind::databasePush, "databasePush", "Database push", true},
        {SyncOperationKind::databasePull, "databasePull", "Database pull", false},
        {SyncOperationKind::filesPush, "filesPush", "Files push", true},
        {SyncOperationKind::filesPull, "filesPull", "Files pull", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(toString(row.kind), row.raw);
        EXPECT_EQ(displayName(row.kind), row.display);
        EXPECT_EQ(isPush(row.kind), row.push) << row.raw;
        EXPECT_EQ(syncOperationKindFromString(row.raw), row.kind);
    }
    // Parsing is exact: other casing, snake case, empty text and trailing spaces all give nullopt.
    for (const char* text : {"DatabasePush", "database_push", "", "filesPush "}) {
        EXPECT_EQ(syncOperationKindFromString(text), std::nullopt) << text;
    }
}

// A fixed instant, shared by the store's clock and the expected names of set-aside files.
const TimePoint kNow = *parseIso8601("2025-03-01T14:05:09Z");

class SyncHistoryTest : public ::testing::Test {
protected:
    SyncHistoryTest() {
        // Points the home and data folders into the test folder before the site is made, so
        // site_.path() lands there. The destructor restores the paths taken from the environment.
        Paths::setCurrent(Paths(folder_ / "home", folder_ / "data"));
        site_ = Site::make("My Blog", PHPVersion::php83, WebServer::apache, 8080, 8443, 3307);
        std::filesystem::create_directories(site_.path());
    }
    ~SyncHistoryTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    static SyncHistoryEntry entry(int number, std::optional<std::string> backupID = std::nullopt,
                                  std::optional<std::string> errorMessage = std::nullopt) {
        // Success is derived from the absence of an error message.
        SyncHistoryEntry e = SyncHistoryEntry::make(SyncOperationKind::databasePush, "Push " + std::to_string(number),
                                                    std::move(backupID), !errorMessage, std::move(errorMessage));
        // Stored dates keep whole seconds only, so the helper drops the fraction and entries
        // compare equal after being read back.
        e.date = std::chrono::floor<std::chrono::seconds>(e.date);
        return e;
    }

    std::filesystem::path file() const { return site_.path() / "sync-history.json"; }

    test::TestFolder folder_{"sync-history"};
    Site site_;
    SyncHistoryStore store_{[] { return kNow; }};
};

TEST_F(SyncHistoryTest, FirstAppendWritesASortedPrettyOneElementArray) {
    SyncHistoryEntry first = entry(1);
    first.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    first.date = kNow;
    store_.append(first, site_);

    // Keys are sorted, indentation is two spaces, unset optional fields are left out, and there is
    // no trailing newline.
    EXPECT_EQ(readFile(file()),
              "[\n"
              "  {\n"
              "    \"date\": \"2025-03-01T14:05:09Z\",\n"
              "    \"id\": \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
              "    \"kind\": \"databasePush\",\n"
              "    \"success\": true,\n"
              "    \"summary\": \"Push 1\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(store_.entries(site_), std::vector<SyncHistoryEntry>{first});
}

TEST_F(SyncHistoryTest, EntriesReadBackWithTheirOptionalFieldsAndWholeSeconds) {
    SyncHistoryEntry failed = entry(1, std::string("backup-2025-03-01"), std::string("Server error (500): boom"));
    // The 750 ms are dropped on write, so the date read back equals kNow.
    failed.date = kNow + std::chrono::milliseconds(750);
    const SyncHistoryEntry plain = entry(2);
    store_.append(failed, site_);
    store_.append(plain, site_);

    const auto entries = store_.entries(site_);
    ASSERT_EQ(entries.size(), 2u);
    // The later append comes first.
    EXPECT_EQ(entries[0], plain);
    EXPECT_EQ(entries[1].backupID, "backup-2025-03-01");
    EXPECT_EQ(entries[1].errorMessage, "Server error (500): boom");
    EXPECT_FALSE(entries[1].success);
    EXPECT_EQ(entries[1].date, kNow);
    const nlohmann::json stored = nlohmann::json::parse(readFile(file()));
    // Unset optionals are omitted rather than written as null.
    EXPECT_FALSE(stored[0].contains("backupID"));
    EXPECT_FALSE(stored[0].contains("errorMessage"));
    EXPECT_TRUE(stored[1].contains("backupID"));
}

TEST_F(SyncHistoryTest, KeepsTheNewest500) {
    nlohmann::json json = nlohmann::json::array();
    // Written newest first, as the store keeps them: Push 500 at the front, down to Push 1.
    for (int i = 500; i >= 1; --i) json.push_back(entry(i).toJson());
    writeFileAtomically(file(), json.dump());

    const SyncHistoryEntry newest = entry(501);
    // Appending a 501st entry pushes out the oldest, Push 1, leaving Push 501 down to Push 2.
    store_.append(newest, site_);
    const auto entries = store_.entries(site_);
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front(), newest);
    EXPECT_EQ(entries[1].summary, "Push 500");
    EXPECT_EQ(entries.back().summary, "Push 2");
}

TEST_F(SyncHistoryTest, UndecodableFilesReadAsEmptyAndAreSetAsideBeforeTheNextWrite) {
    const nlohmann::json good = entry(1, std::string("backup-1")).toJson();
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json changed = good;
        changed[key] = std::move(value);
        return "[" + changed.dump() + "]";
    };
    auto without = [&](const char* key) {
        nlohmann::json changed = good;
        changed.erase(key);
        return "[" + changed.dump() + "]";
    };
    // Each content fails as a whole: an unknown kind, a string where a bool belongs, a malformed
    // id or date, a missing required key, one bad element among good ones, an object instead of an
    // array, truncated JSON, and an empty file. No partly valid list is kept.
    const std::vector<std::string> contents = {
        with("kind", "databaseSync"),
        with("success", "true"),
        with("id", "not-a-uuid"),
        with("date", "yesterday"),
        without("summary"),
        without("date"),
        "[" + good.dump() + ",{}]",
        good.dump(),
        "[" + good.dump(),
        "",
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // The folder is recreated on every pass, so the set-aside name is free again and each
        // pass's copy is checked on its own.
        std::filesystem::remove_all(site_.path());
        std::filesystem::create_directories(site_.path());
        writeFileAtomically(file(), contents[i]);
        EXPECT_TRUE(store_.entries(site_).empty()) << contents[i];

        const SyncHistoryEntry next = entry(2);
        store_.append(next, site_);
        EXPECT_EQ(store_.entries(site_), std::vector<SyncHistoryEntry>{next}) << contents[i];
        // The set-aside name is the file name plus ".corrupt-" and the fixed clock's time as a
        // compact UTC stamp.
        EXPECT_EQ(readFile(site_.path() / "sync-history.json.corrupt-20250301T140509Z"), contents[i]);
    }
}

TEST_F(SyncHistoryTest, AFifoInPlaceOfTheFileIsSetAsideWithoutWaiting) {
    // A plain open for reading would block on a FIFO until a writer appears; the read must return
    // empty instead of hanging.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_TRUE(store_.entries(site_).empty());
    const SyncHistoryEntry next = entry(2);
    store_.append(next, site_);
    EXPECT_EQ(store_.entries(site_), std::vector<SyncHistoryEntry>{next});
    struct stat info {};
    // lstat shows the FIFO itself was moved aside rather than copied into a regular file.
    ASSERT_EQ(::lstat((site_.path() / "sync-history.json.corrupt-20250301T140509Z").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(SyncHistoryTest, EarlierSetAsideCopiesAreNeverReplaced) {
    writeFileAtomically(file(), "first broken");
    store_.append(entry(1), site_);
    writeFileAtomically(file(), "second broken");
    store_.append(entry(2), site_);

    EXPECT_EQ(readFile(site_.path() / "sync-history.json.corrupt-20250301T140509Z"), "first broken");
    // A second set-aside within the same second gets a "-2" suffix instead of overwriting the
    // first copy.
    EXPECT_EQ(readFile(site_.path() / "sync-history.json.corrupt-20250301T140509Z-2"), "second broken");
}

TEST_F(SyncHistoryTest, EveryAppendPostsOneNotificationEvenWhenTheWriteFails) {
    std::vector<std::string> objects;
    Subscription subscription = NotificationCenter::shared().subscribe(
        "QVRNSyncHistoryDidChange", [&](const std::string& object) { objects.push_back(object); });

    store_.append(entry(1), site_);
    // Removing the site folder makes the second write fail.
    std::filesystem::remove_all(site_.path());
    store_.append(entry(2), site_);

    // The notification carries the site's id and is posted for the failed write too.
    EXPECT_EQ(objects, (std::vector<std::string>{site_.id, site_.id}));
    // The store does not recreate a missing site folder.
    EXPECT_FALSE(std::filesystem::exists(site_.path()));
    EXPECT_TRUE(store_.entries(site_).empty());
}

TEST_F(SyncHistoryTest, AppendsFromSeveralThreadsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Four threads of 25 appends stay under the 500 cap, so a total of 100 shows that no
            // append was lost between another append's read and its write.
            for (int i = 0; i < 25; ++i) store_.append(entry(t * 100 + i), site_);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store_.entries(site_).size(), 100u);
}

TEST_F(SyncHistoryTest, HistoriesOfSitesAreSeparate) {
    Site other = Site::make("Other", PHPVersion::php82, WebServer::nginx, 8081, 8444, 3308);
    std::filesystem::create_directories(other.path());
    store_.append(entry(1), site_);
    EXPECT_TRUE(store_.entries(other).empty());
    // The history file's path depends only on the site's folder.
    EXPECT_EQ(SyncHistoryStore::historyFile(other), other.path() / "sync-history.json");
}

}  // namespace
}  // namespace qvrn
