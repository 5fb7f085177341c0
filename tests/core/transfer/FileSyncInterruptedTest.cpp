#include "FileSyncFixture.h"

#include "platform/Paths.h"
#include "site/Site.h"
#include "support/KilledChild.h"
#include "sync/SyncHistoryStore.h"
#include "transfer/ChunkedFileTransfer.h"
#include "transfer/PartialPushList.h"

using namespace qvrn;
using namespace qvrn::test;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t chunk = ChunkedFileTransfer::chunkSize;

// A recorded site whose wp-content the transfers work on, with its own data folder for
// the list of partly sent files and the history.
class FileSyncInterrupted : public FileSyncFixture {
protected:
    FileSyncInterrupted() {
        Paths::setCurrent(Paths(folder / "home", folder / "data"));
        site = Site::make("Demo", PHPVersion::php83, WebServer::apache, 8080, 8443, 33060);
        fs::create_directories(site.wpContentPath());
        useChunkMode();
    }

    fs::path siteFile(const std::string& relative) const { return site.wpContentPath() / relative; }

    void writeSiteFile(const std::string& relative, const std::string& bytes) const {
        fs::create_directories(siteFile(relative).parent_path());
        writeFileAtomically(siteFile(relative), bytes);
    }

    std::vector<std::string> listed() const { return PartialPushList(site.path()).paths(); }

    std::vector<SyncHistoryEntry> history() const { return SyncHistoryStore::shared().entries(site); }

    // Runs `operation` on a FileSync of its own in a child killed as soon as `requests`
    // chunk requests reached the plugin; the last of them never gets its answer.
    bool killAtChunkRequest(std::size_t requests, const std::function<void(FileSync&)>& operation) {
        for (std::size_t i = 1; i < requests; ++i)
            server.injectFault("/files/chunk", fault::mutate(nlohmann::json::object()));
        server.injectFault("/files/chunk", fault::stall(0, std::chrono::milliseconds(60000)));
        const bool killed = runUntilKilled(
            [&] {
                SyncClient childClient{server.remoteUrl(), server.apiKey(), quietClientOptions()};
                SyncProgress childProgress;
                FileSync engine(childClient, childProgress);
                operation(engine);
            },
            [&] { return server.requestsTo("/files/chunk").size() >= requests; });
        server.reset();
        useChunkMode();
        return killed;
    }

    Site site;
};

TEST_F(FileSyncInterrupted, AKilledChunkedPullLeavesASideFileThatTheNextPullRemoves) {
    const std::string remote = patterned(3 * chunk + 10, 'r');
    server.putFile("uploads/big.bin", remote);
    writeSiteFile("uploads/big.bin", "the old local copy");
    ASSERT_TRUE(killAtChunkRequest(2, [&](FileSync& engine) { engine.pull(site, {"uploads"}, false); }));
    EXPECT_EQ(fs::file_size(siteFile("uploads/big.bin.qvrn-tmp")), static_cast<std::uintmax_t>(chunk));
    EXPECT_EQ(readFile(siteFile("uploads/big.bin")), "the old local copy");

    sync.pull(site, {"uploads"}, false);
    EXPECT_TRUE(sideFilesBelow(site.wpContentPath()).empty());
    EXPECT_TRUE(logged("Removed a temporary file an interrupted transfer left: uploads/big.bin.qvrn-tmp"));
    EXPECT_EQ(readFile(siteFile("uploads/big.bin")), remote);
    EXPECT_TRUE(logged("All files verified."));
}

TEST_F(FileSyncInterrupted, APullRemovesSideFilesOnlyInItsScopes) {
    writeSiteFile("uploads/2024/photo.jpg.qvrn-tmp", "half a photo");
    writeSiteFile("themes/t/style.css.qvrn-tmp", "half a style");
    sync.pull(site, {"uploads"}, false);
    EXPECT_FALSE(fs::exists(siteFile("uploads/2024/photo.jpg.qvrn-tmp")));
    EXPECT_TRUE(logged("Removed a temporary file an interrupted transfer left: uploads/2024/photo.jpg.qvrn-tmp"));
    EXPECT_TRUE(fs::exists(siteFile("themes/t/style.css.qvrn-tmp")));
}

// The whole story, with the push killed by a power loss and with the push failing on an
// error: the next pull keeps the local file, the next push sends it whole.
TEST_F(FileSyncInterrupted, APushCutAfterSomeChunksIsKeptByTheNextPullAndSentWholeByTheNextPush) {
    const std::string local = patterned(5 * chunk + 3, 'l');
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "failed");
        useChunkMode();
        fs::remove(SyncHistoryStore::historyFile(site));
        progress.reset();
        server.putFile("uploads/big.bin", "the remote's previous copy");
        writeSiteFile("uploads/a.txt", killed ? "one request" : "one request too");
        writeSiteFile("uploads/big.bin", local);

        // a.txt goes in the first request, big.bin from the second on; three of its chunks
        // arrive.
        if (killed) {
            ASSERT_TRUE(killAtChunkRequest(4, [&](FileSync& engine) { engine.push(site, {"uploads"}, false); }));
        } else {
            for (int i = 0; i < 4; ++i) server.injectFault("/files/chunk", fault::mutate(nlohmann::json::object()));
            server.injectFault("/files/chunk", fault::status(500, "disk full"));
            EXPECT_THROW(sync.push(site, {"uploads"}, false), SyncError);
            EXPECT_TRUE(logged("WARNING: A files push did not finish sending 1 file: uploads/big.bin"));
            EXPECT_EQ(history().size(), 1u);
        }
        const std::string cut = server.readFile("uploads/big.bin").value_or("");
        EXPECT_EQ(cut.size(), static_cast<std::size_t>(3 * chunk));
        // A file sent by one request is whole or absent: it is never listed.
        EXPECT_EQ(listed(), std::vector<std::string>{"uploads/big.bin"});

        for (int pull = 0; pull < 2; ++pull) {
            progress.reset();
            sync.pull(site, {"uploads"}, false);
            EXPECT_EQ(readFile(siteFile("uploads/big.bin")), local);
            EXPECT_TRUE(logged(
                "WARNING: Kept the local copy of uploads/big.bin: a push to the remote did not finish sending it"));
            EXPECT_TRUE(logged("To download: 0 files"));
            // The kill is told by the first operation after it.
            EXPECT_EQ(logged("WARNING: A files push did not finish sending 1 file: uploads/big.bin"),
                      killed && pull == 0);
        }
        const std::vector<SyncHistoryEntry> entries = history();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].kind, SyncOperationKind::filesPush);
        EXPECT_FALSE(entries[0].success);
        EXPECT_EQ(entries[0].summary, "Files push interrupted: 1 file partly sent");
        EXPECT_EQ(entries[0].errorMessage, "Not completely sent to the remote: uploads/big.bin");
        EXPECT_TRUE(PartialPushList(site.path()).recorded());

        progress.reset();
        sync.push(site, {"uploads"}, false);
        EXPECT_TRUE(logged("Sending again: uploads/big.bin (a push did not finish sending it)"));
        EXPECT_EQ(server.readFile("uploads/big.bin"), local);
        EXPECT_TRUE(listed().empty());
        EXPECT_FALSE(fs::exists(site.path() / PartialPushList::fileName));
        EXPECT_EQ(history().size(), 1u);
        server.reset();
    }
}

// Listed files stay whatever the remote holds of them: a cut copy, the same bytes, or
// nothing (the push stopped before its first chunk arrived, and the pull deletes).
TEST_F(FileSyncInterrupted, APullKeepsEveryListedLocalFile) {
    struct Case {
        const char* name;
        std::optional<std::string> remote;
        bool deleteExtraneous;
        bool warned;
    };
    const std::string local = patterned(2 * chunk, 'k');
    const std::vector<Case> cases = {
        {"cut short", local.substr(0, chunk), false, true},
        {"missing, deleting pull", std::nullopt, true, true},
        {"missing", std::nullopt, false, false},
        {"whole", local, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress.reset();
        fs::remove_all(server.wpContent() / "uploads");
        if (c.remote) server.putFile("uploads/big.bin", *c.remote);
        writeSiteFile("uploads/big.bin", local);
        PartialPushList(site.path()).add("uploads/big.bin");
        useChunkMode();
        sync.pull(site, {"uploads"}, c.deleteExtraneous);
        EXPECT_EQ(readFile(siteFile("uploads/big.bin")), local);
        EXPECT_EQ(
            logged("WARNING: Kept the local copy of uploads/big.bin: a push to the remote did not finish sending it"),
            c.warned);
        EXPECT_TRUE(server.requestsTo("/files/chunk").empty());
        server.reset();
    }
}

// What an operation could not do is told as a warning the caller can show, not only in the
// log, and its words count the files.
TEST_F(FileSyncInterrupted, AnOperationToldOfPartlySentFilesEndsWithWarnings) {
    const std::string local = patterned(2 * chunk, 'w');
    for (const std::string name : {"uploads/a.bin", "uploads/b.bin"}) {
        writeSiteFile(name, local);
        server.putFile(name, local.substr(0, chunk));
        PartialPushList(site.path()).add(name);
    }
    FileSync engine(client, progress);
    engine.pull(site, {"uploads"}, false);
    EXPECT_EQ(engine.warnings(),
              (std::vector<std::string>{
                  "A files push did not finish sending 2 files: uploads/a.bin, uploads/b.bin",
                  "Kept the local copies of 2 files: a push to the remote did not finish sending them: uploads/a.bin, "
                  "uploads/b.bin"}));
    for (const std::string& warning : engine.warnings()) EXPECT_TRUE(logged("WARNING: " + warning)) << warning;
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].summary, "Files push interrupted: 2 files partly sent");

    // Sent whole by the next push: nothing left to warn of.
    FileSync next(client, progress);
    next.push(site, {"uploads"}, false);
    EXPECT_TRUE(next.warnings().empty());
    EXPECT_TRUE(listed().empty());
}

TEST_F(FileSyncInterrupted, ThePartialPushListSurvivesOnlyWhatItCanRead) {
    const fs::path file = site.path() / PartialPushList::fileName;
    EXPECT_TRUE(PartialPushList(site.path()).empty());

    PartialPushList list(site.path());
    list.add("uploads/a.bin");
    list.add("uploads/b.bin");
    list.add("uploads/a.bin");
    EXPECT_EQ(PartialPushList(site.path()).paths(), (std::vector<std::string>{"uploads/a.bin", "uploads/b.bin"}));
    list.markRecorded();
    EXPECT_TRUE(PartialPushList(site.path()).recorded());
    // A file added again belongs to a push whose end is not recorded yet.
    list.add("uploads/a.bin");
    EXPECT_FALSE(PartialPushList(site.path()).recorded());
    list.remove({"uploads/a.bin", "uploads/b.bin"});
    EXPECT_FALSE(fs::exists(file));

    for (const std::string text : {"not json", "{\"paths\": [1]}", "[]"}) {
        writeFileAtomically(file, text);
        EXPECT_TRUE(PartialPushList(site.path()).empty()) << text;
    }
}

}  // namespace
