/*
 * Tests SyncConflictDetector: its manifest fingerprint against fixed digests and under reordering,
 * its age text under a fixed clock, the snapshot file it keeps per site under the data folder, and
 * its conflict check against a FakePluginServer shared by the conflict tests. Passing kNow as the
 * clock makes ages and timestamps exact. Snapshots are saved and loaded through the detector, and
 * the file is then read or replaced directly to check its form and how bad content is handled.
 */
#include "sync/SyncConflictDetector.h"

#include "platform/AtomicFile.h"
#include "platform/DateFormat.h"
#include "support/FakePluginServer.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qvrn {
namespace {

using namespace std::chrono_literals;

const TimePoint kNow = *parseIso8601("2025-03-01T14:05:09Z");
const std::string kHashOne = "sha256:7692c3ad3540bb803c020b3aee66cd8887123234ea0c6e7143c0add73ff431ed";
const std::string kHashTwo = "sha256:3fc4ccfe745870e2c0d99f71f30ff0656c8dedd41cc1d7d3d376b0dbe685e2f3";

// modified defaults to 0 because the fingerprint ignores it, as the next test shows.
ManifestFile file(std::string path, std::string hash, std::int64_t size, std::int64_t modified = 0) {
    return ManifestFile{std::move(path), std::move(hash), size, modified};
}

TEST(ManifestFingerprintTest, GoldenValues) {
    // Worked out apart from the code: "path:hash:size" sorted by path, "|"-joined, SHA-256.
    EXPECT_EQ(SyncConflictDetector::manifestFingerprint(
                  {file("uploads/b.txt", kHashOne, 3), file("Z.txt", kHashTwo, 3), file("a.txt", kHashOne, 0)}),
              "81c9ca9924bc248329b10affe4bfc67391b31167ff679a098626487ca984eec3");
    EXPECT_EQ(SyncConflictDetector::manifestFingerprint({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A decomposed "e" + accent sorts like the composed letter, after "\xc3\xa9" + "a".
    EXPECT_EQ(
        SyncConflictDetector::manifestFingerprint({file("uploads/e\xcc\x81x.jpg", kHashOne, 1), file("uploads/\xc3\xa9"
                                                                                                     "a.jpg",
                                                                                                     kHashTwo, 2)}),
        "df9dca270d08d46547424ec8ed76b32e25f4809f4bbebcbb3f2f4dd966acbede");
}

TEST(ManifestFingerprintTest, OrderAndModificationTimeDoNotMatterHashAndSizeDo) {
    const std::vector<ManifestFile> files = {file("a", kHashOne, 1, 100), file("b", kHashTwo, 2, 200)};
    const std::string fingerprint = SyncConflictDetector::manifestFingerprint(files);
    // Reordering the entries or giving one a new modification time keeps the fingerprint. A new
    // hash or a new size each changes it.
    EXPECT_EQ(SyncConflictDetector::manifestFingerprint({files[1], files[0]}), fingerprint);
    EXPECT_EQ(SyncConflictDetector::manifestFingerprint({file("a", kHashOne, 1, 999), files[1]}), fingerprint);
    EXPECT_NE(SyncConflictDetector::manifestFingerprint({file("a", kHashTwo, 1, 100), files[1]}), fingerprint);
    EXPECT_NE(SyncConflictDetector::manifestFingerprint({file("a", kHashOne, 3, 100), files[1]}), fingerprint);
}

TEST(AgeTextTest, TruncatesToTheLargestUnit) {
    // The path is never touched here: ageText works with only the clock, which returns kNow.
    const SyncConflictDetector detector("/nonexistent", [] { return kNow; });
    // Ages truncate to the largest whole unit. 59,900 ms gives 59s, 90 s gives 1m, and 51 h gives
    // 2d since 51 / 24 is 2.125. An age of -5 s, a time after now, stays in seconds with its sign.
    const std::vector<std::pair<std::chrono::milliseconds, std::string>> rows = {
        {0ms, "0s"},   {59'900ms, "59s"}, {60s, "1m"},     {90s, "1m"}, {3599s, "59m"},
        {3600s, "1h"}, {86'399s, "23h"},  {86'400s, "1d"}, {51h, "2d"}, {-5s, "-5s"},
    };
    for (const auto& [age, text] : rows) EXPECT_EQ(detector.ageText(kNow - age), text) << age.count();

    // The oldest and newest dates a snapshot can hold: their difference from now
    // overflowed the clock's nanosecond count.
    const auto oldest = parseIso8601("1678-01-01T00:00:00Z");
    const auto newest = parseIso8601("2261-12-31T23:59:59Z");
    ASSERT_TRUE(oldest && newest);
    const SyncConflictDetector late("/nonexistent", [&] { return *newest; });
    // Large past ages show in days, while the future one, however far off, stays in negative
    // seconds.
    EXPECT_EQ(detector.ageText(*oldest), "126798d");
    EXPECT_EQ(late.ageText(*oldest), "213300d");
    EXPECT_EQ(detector.ageText(*newest), "-7473808490s");
}

class SnapshotTest : public ::testing::Test {
protected:
    SnapshotTest() {
        site_.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
        site_.slug = "blog";
    }

    // The third field stays unset, and the saved file then has no key for it, as the next test's
    // expected JSON shows.
    SyncSnapshot snapshot(std::optional<std::string> fingerprint, std::int64_t count, TimePoint taken) const {
        return SyncSnapshot{"https://blog.example", taken, std::nullopt, std::move(fingerprint), count};
    }

    test::TestFolder folder_{"snapshots"};
    SyncConflictDetector detector_{folder_ / "data", [] { return kNow; }};
    Site site_;
};

TEST_F(SnapshotTest, SavedInTheDataFolderAsCompactJsonAndReadBack) {
    const SyncSnapshot saved = snapshot(std::string("abc"), 12, kNow);
    detector_.saveSnapshot(saved, site_);

    // Snapshots live at data/snapshots/<site id>.json. The JSON is compared parsed, so key order
    // does not matter, and the next check requires a single line.
    const auto path = folder_ / "data" / "snapshots" / "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json";
    EXPECT_EQ(nlohmann::json::parse(readFile(path)),
              nlohmann::json::parse(R"({"siteURL":"https://blog.example","timestamp":"2025-03-01T14:05:09Z",)"
                                    R"("fileManifestHash":"abc","fileCount":12})"));
    EXPECT_EQ(readFile(path).find('\n'), std::string::npos);

    // A detector made later, as after a restart, reads the same snapshot.
    EXPECT_EQ(SyncConflictDetector(folder_ / "data").loadSnapshot(site_), saved);

    detector_.deleteSnapshot(site_);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(detector_.loadSnapshot(site_), std::nullopt);
    // Deleting a second time, with no file left, must not throw.
    detector_.deleteSnapshot(site_);
}

TEST_F(SnapshotTest, UnreadableSnapshotsCountAsNone) {
    const auto path = detector_.snapshotsDirectory() / (site_.id + ".json");
    // Empty, truncated, non-object, missing timestamp and a string fileCount each load as no
    // snapshot, while an unknown extra key does not stop a load.
    for (const char* content : {"", "{", "[]", R"({"siteURL":"x","fileCount":1})",
                                R"({"siteURL":"x","timestamp":"2025-03-01T14:05:09Z","fileCount":"1"})"}) {
        writeFileAtomically(path, content);
        EXPECT_EQ(detector_.loadSnapshot(site_), std::nullopt) << content;
    }
    writeFileAtomically(path, R"({"siteURL":"x","timestamp":"2025-03-01T14:05:09Z","fileCount":1,"extra":true})");
    EXPECT_TRUE(detector_.loadSnapshot(site_));

    // A FIFO is not waited on.
    std::filesystem::remove(path);
    // A load that blocked opening the FIFO would hang the test here instead of returning nullopt.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(detector_.loadSnapshot(site_), std::nullopt);
}

TEST_F(SnapshotTest, AnIdThatIsNoUuidNeverBecomesAPath) {
    // This id has parent-directory parts. Save must write nothing and load must find nothing. The
    // snapshots directory must still exist, since std::filesystem::is_empty throws on a missing
    // path.
    site_.id = "../../escape";
    detector_.saveSnapshot(snapshot(std::nullopt, 1, kNow), site_);
    EXPECT_EQ(detector_.loadSnapshot(site_), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(detector_.snapshotsDirectory()));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "escape.json"));
}

class ConflictCheckTest : public SnapshotTest {
protected:
    // One server serves the whole suite, built once with three files, and SetUp only resets it
    // before each test. The counts in Outcomes rely on those three files.
    static void SetUpTestSuite() {
        server_ = new test::FakePluginServer();
        server_->putFile("uploads/a.jpg", "one");
        server_->putFile("themes/t/style.css", "two");
        server_->putFile("plugins/p/p.php", "three");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { server_->reset(); }

    // The fingerprint of the server's current manifest for scope all. It costs one /manifest
    // request.
    std::string remoteFingerprint() const {
        return SyncConflictDetector::manifestFingerprint(client_.fetchManifest("all").files);
    }

    static test::FakePluginServer* server_;
    // Built from the static server_, which SetUpTestSuite has created before any fixture of the
    // suite is constructed.
    SyncClient client_{server_->remoteUrl(), server_->apiKey()};
};

test::FakePluginServer* ConflictCheckTest::server_ = nullptr;

TEST_F(ConflictCheckTest, NoSnapshotMeansNoPreviousSyncWithoutAsking) {
    EXPECT_EQ(detector_.checkForConflicts(client_, site_), ConflictCheckResult::noPreviousSync());
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ConflictCheckTest, Outcomes) {
    const std::string current = remoteFingerprint();
    const std::string head = "Remote site has changed since your last sync (";
    struct Row {
        const char* name;
        std::optional<std::string> fingerprint;
        std::int64_t count;
        std::chrono::seconds age;
        ConflictCheckResult expected;
    };
    // The server holds 3 files. A stored count of 0 gives 3 new, 5 gives 2 removed, and 3 with
    // another fingerprint gives modified files. INT64_MIN gives 3 − INT64_MIN =
    // 9223372036854775811, four past the int64 maximum, so the difference cannot be taken in
    // int64.
    const std::vector<Row> rows = {
        {"no fingerprint stored", std::nullopt, 0, 10s, ConflictCheckResult::noConflict()},
        {"same fingerprint, whatever the count", current, 999, 10s, ConflictCheckResult::noConflict()},
        {"three new files", std::string("old"), 0, 90s,
         ConflictCheckResult::remoteChanged(head + "1m ago):\n3 new files on remote")},
        {"two files removed", std::string("old"), 5, 2 * 86400s + 3 * 3600s,
         ConflictCheckResult::remoteChanged(head + "2d ago):\n2 files removed on remote")},
        {"same count, other files", std::string("old"), 3, 59s,
         ConflictCheckResult::remoteChanged(head + "59s ago):\nFiles modified on remote")},
        {"counts far apart", std::string("old"), INT64_MIN, 0s,
         ConflictCheckResult::remoteChanged(head + "0s ago):\n9223372036854775811 new files on remote")},
        {"snapshot from ahead of the clock", std::string("old"), 3, -3599s,
         ConflictCheckResult::remoteChanged(head + "dated in the future by this computer's clock):\n"
                                                   "Files modified on remote")},
    };
    for (const Row& row : rows) {
        // Each row overwrites the site's single snapshot file, stamped kNow minus the row's age.
        // An age of 2 d 3 h shows as 2d, and a negative age becomes the future phrase.
        detector_.saveSnapshot(snapshot(row.fingerprint, row.count, kNow - row.age), site_);
        EXPECT_EQ(detector_.checkForConflicts(client_, site_), row.expected) << row.name;
    }
    const auto asked = server_->requestsTo("/manifest");
    // Eight requests: one for remoteFingerprint and one for each of the seven rows. So even a
    // snapshot with no fingerprint is checked against a fetched manifest.
    ASSERT_EQ(asked.size(), rows.size() + 1);
    EXPECT_EQ(asked.back()["query"], nlohmann::json({{"scope", "all"}}));
}

TEST_F(ConflictCheckTest, AFailedManifestRequestIsReportedWithItsMessage) {
    detector_.saveSnapshot(snapshot(std::string("old"), 3, kNow), site_);
    // The check puts the SyncError message into checkFailed rather than throwing.
    server_->injectFault("/manifest", test::fault::status(500, "database gone"));
    EXPECT_EQ(detector_.checkForConflicts(client_, site_),
              ConflictCheckResult::checkFailed("Server error (500): database gone"));
}

}  // namespace
}  // namespace qvrn
