/*
 * Exercises pushing local site folders to a fake remote in chunk mode and in bundle mode. It
 * checks the requests the fake server records, the files it ends up holding, the log lines and the
 * progress counters. Most tests pick a mode, write files under root and call pushFrom. Others call
 * ChunkedFileTransfer::upload or transfer.push directly with hand-built manifest entries, to reach
 * states a walk would not produce. Remote deletions happen only when pushFrom's last argument is
 * true. Links, FIFOs and unreadable entries check that nothing outside the local tree, and nothing
 * that is not a regular file, is read.
 */
#include "FileSyncFixture.h"
#include "support/Unprivileged.h"

#include "platform/ByteCount.h"
#include "platform/Crypto.h"
#include "platform/TempFiles.h"
#include "support/Unprivileged.h"
#include "transfer/ArchiveBatchTransfer.h"
#include "transfer/BundleError.h"
#include "transfer/ChunkedFileTransfer.h"
#include "transfer/CompressionError.h"

#include <set>
#include <sys/stat.h>

using namespace qvrn;
using namespace qvrn::test;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Phase = SyncProgress::Phase;

// Empty subclass so these tests run on the fixture's server, sync, transfer, progress, root and
// log helpers under the FileSyncPush name.
class FileSyncPush : public FileSyncFixture {};

// Builds the hash text that finalize requests and manifest entries are compared with: the sha256
// hex digest behind a "sha256:" prefix.
std::string hashText(const std::string& bytes) { return "sha256:" + sha256Hex(bytes); }

}  // namespace

TEST_F(FileSyncPush, IdenticalSidesUploadNothing) {
    useChunkMode();
    server.putFile("themes/t/style.css", "body{}");
    writeLocal("themes/t/style.css", "body{}");
    // Both sides hold the same six bytes, so the plan has nothing to send. The log stays at three
    // lines and no finalize request is made, yet progress still reaches the verifying phase.
    sync.pushFrom(root, {"themes"}, false);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Fetching remote manifest (themes)...", "To upload: 0 files",
                                                    "File push complete."}));
    EXPECT_TRUE(server.requestsTo("/files/finalize").empty());
    EXPECT_EQ(progress.phase(), Phase::verifyingFiles);
}

TEST_F(FileSyncPush, ChunkModeSendsChunksBoundedByTheManifestSize) {
    useChunkMode();
    writeLocal("uploads/empty.txt", "");
    writeLocal("uploads/two.bin", patterned(1048576));
    writeLocal("uploads/three.bin", patterned(1048577, 'c'));
    sync.pushFrom(root, {"uploads"}, false);

    // Collects each chunk's offset and decoded byte count per path, in request order, so the split
    // can be compared exactly.
    std::map<std::string, std::vector<std::pair<std::int64_t, std::size_t>>> chunks;
    for (const auto& request : server.requestsTo("/files/chunk")) {
        const auto& body = request["json"];
        chunks[body["path"]].emplace_back(body["offset"].get<std::int64_t>(),
                                          base64Decode(body["data"].get<std::string>())->size());
        EXPECT_TRUE(body["offset"].is_number_integer());
        EXPECT_TRUE(body["total_size"].is_number_integer());
    }
    // A zero-byte file has no data to carry, so no chunk request names it.
    EXPECT_FALSE(chunks.contains("uploads/empty.txt"));
    using Chunks = std::vector<std::pair<std::int64_t, std::size_t>>;
    // Chunks hold at most 524288 bytes. 1048576 bytes split into two full chunks, and 1048577
    // bytes into two full chunks plus one of 1 byte at offset 1048576.
    EXPECT_EQ(chunks["uploads/two.bin"], (Chunks{{0, 524288}, {524288, 524288}}));
    EXPECT_EQ(chunks["uploads/three.bin"], (Chunks{{0, 524288}, {524288, 524288}, {1048576, 1}}));
    EXPECT_EQ(server.readFile("uploads/three.bin"), patterned(1048577, 'c'));

    // The finalize request still lists all three files, the empty one with the hash of no bytes,
    // so the server can check each of them.
    auto finalize = server.requestsTo("/files/finalize").at(0)["json"]["files"];
    EXPECT_EQ(finalize.size(), 3u);
    EXPECT_TRUE(std::ranges::any_of(finalize, [](const json& f) {
        return f == json{{"path", "uploads/empty.txt"}, {"expected_hash", hashText("")}};
    }));
    EXPECT_TRUE(logged("Uploading: uploads/two.bin"));
    // No request creates an empty file; the plugin's check says so.
    EXPECT_TRUE(logged("Verified: 2 files"));
    EXPECT_TRUE(logged("WARNING: 1 files failed verification"));
    EXPECT_EQ(progress.processedFiles(), 3);
    // Only bytes actually sent are counted, 1048576 + 1048577 = 2097153, while the processed count
    // of 3 includes the empty file.
    EXPECT_EQ(progress.transferredBytes(), 1048576 + 1048577);
}

TEST_F(FileSyncPush, AFileWhoseNameIsNotUtf8IsLeftOutAndTheRestPushed) {
    // Chunk mode let a raw JSON error escape; bundle mode wrote a path the reader refuses.
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "bundle mode" : "chunk mode");
        // Resets the fake server between the two modes, so each run starts with no remote files
        // and no recorded requests.
        server.reset();
        if (archive) useArchiveMode(1000000);
        // The first name holds a byte that is not valid UTF-8; the second is a valid UTF-8 name
        // and must still arrive.
        writeLocal("uploads/caf\xE9.jpg", "latin-1 name");
        writeLocal("uploads/\xC3\xA9t\xC3\xA9.jpg", "utf-8 name");
        writeLocal("uploads/plain.txt", archive ? "bundled" : "chunked");
        sync.pushFrom(root, {"uploads"}, false);
        // The skipped name is logged with its bad byte written out as escaped text, so the log
        // line itself stays valid.
        EXPECT_TRUE(logged("Skipped a file whose name is not valid UTF-8: uploads/caf\\xE9.jpg"));
        EXPECT_EQ(server.readFile("uploads/plain.txt"), archive ? "bundled" : "chunked");
        EXPECT_EQ(server.readFile("uploads/\xC3\xA9t\xC3\xA9.jpg"), "utf-8 name");
    }
}

TEST_F(FileSyncPush, AnUnreadableFileInBundleModeIsNamedWithTheReason) {
    useArchiveMode(1000000);
    writeLocal("uploads/secret.txt", "private");
    // Root reads every file: the push runs as an unprivileged user, who is given the
    // temporary folder that holds the test's files.
    test::runUnprivileged({privateTempFolder()}, [&] {
        ::chmod((root / "uploads/secret.txt").c_str(), 0);
        // With mode 0 the unprivileged user cannot open the file, so the push must throw a
        // system_error with EACCES whose message names the relative path. A push that finishes, or
        // any other exception, counts as a failure.
        try {
            sync.pushFrom(root, {"uploads"}, false);
            ADD_FAILURE() << "pushed";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EACCES);
            EXPECT_NE(std::string(error.what()).find("uploads/secret.txt"), std::string::npos) << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    });
}

TEST_F(FileSyncPush, NegativePluginLimitsGiveTheFloors) {
    // A negative max_upload failed the connection check.
    useArchiveMode(-1);
    writeLocal("uploads/a.txt", "a");
    sync.pushFrom(root, {"uploads"}, false);
    // Even with a max upload of -1, the planner still makes one deflate batch for the file, and
    // the file arrives intact.
    EXPECT_TRUE(logged("Archive mode: 1 batches (0 store / 1 deflate), 0 chunk-fallback files"));
    EXPECT_EQ(server.readFile("uploads/a.txt"), "a");
}

TEST_F(FileSyncPush, GrownFileSendsOnlyItsManifestSize) {
    writeLocal("uploads/log.txt", patterned(600000));
    // The file on disk has 600000 bytes but the manifest says 524290. The upload therefore sends
    // one 524288-byte chunk, then a second of 2 bytes, and reports total_size 524290 rather than
    // the current length.
    ChunkedFileTransfer(client).upload({"uploads/log.txt", hashText("whatever"), 524290, 0}, root);
    auto chunks = server.requestsTo("/files/chunk");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(base64Decode(chunks[1]["json"]["data"].get<std::string>())->size(), 2u);
    EXPECT_EQ(chunks[1]["json"]["total_size"], 524290);
}

TEST_F(FileSyncPush, MissingLocalFileFailsTheUpload) {
    // A listed file that no longer exists throws system_error before any chunk is sent.
    EXPECT_THROW(ChunkedFileTransfer(client).upload({"uploads/gone.txt", hashText(""), 3, 0}, root), std::system_error);
    EXPECT_TRUE(server.requestsTo("/files/chunk").empty());
}

TEST_F(FileSyncPush, DeleteFlagDeletesRemoteOnlyFiles) {
    useChunkMode();
    server.putFile("uploads/remote-only.txt", "r");
    // Without the delete flag, a remote-only file is left alone and no request goes to /files.
    sync.pushFrom(root, {"uploads"}, false);
    EXPECT_TRUE(server.requestsTo("/files").empty());
    EXPECT_FALSE(logged("Deleted remote: uploads/remote-only.txt"));

    sync.pushFrom(root, {"uploads"}, true);
    // With the flag, the same file is removed by a single DELETE on /files whose path query names
    // it, and the plan line counts it.
    auto deletes = server.requestsTo("/files");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["method"], "DELETE");
    EXPECT_EQ(deletes[0]["query"]["path"], "uploads/remote-only.txt");
    EXPECT_TRUE(logged("To delete on remote: 1 files"));
    EXPECT_TRUE(logged("Deleted remote: uploads/remote-only.txt"));
    EXPECT_FALSE(server.readFile("uploads/remote-only.txt"));
}

TEST_F(FileSyncPush, FinalizeFailuresOnlyWarn) {
    useChunkMode();
    writeLocal("uploads/a.txt", "a");
    // Finalize answers with status ok but two failed names. The push logs the counts as a warning
    // and still completes rather than throwing.
    server.injectFault("/files/finalize", fault::json({{"status", "ok"}, {"verified", 0}, {"failed", {"x", "y"}}}));
    sync.pushFrom(root, {"uploads"}, false);
    auto all = messages();
    EXPECT_EQ(
        std::vector<std::string>(all.end() - 3, all.end()),
        (std::vector<std::string>{"Verified: 0 files", "WARNING: 2 files failed verification", "File push complete."}));
}

TEST_F(FileSyncPush, LinksLeadingOutsideAreNeverSent) {
    useChunkMode();
    folder.write("home/.ssh/id_rsa", "PRIVATE KEY");
    writeLocal("uploads/a.txt", "a");
    // A link inside uploads that points outside the local root is left out of the plan and never
    // reaches the server; only a.txt is counted.
    fs::create_symlink(folder / "home/.ssh/id_rsa", root / "uploads/key.jpg");
    sync.pushFrom(root, {"uploads"}, false);
    EXPECT_TRUE(logged("To upload: 1 files"));
    EXPECT_FALSE(server.readFile("uploads/key.jpg"));
}

// The walk saw regular files; by the time of the upload one was swapped for a link to a
// key in the home folder and another for a FIFO. Neither is read, in chunks or bundles.
TEST_F(FileSyncPush, FilesSwappedAfterTheWalkAreSkipped) {
    folder.write("home/.ssh/id_rsa", "PRIVATE KEY");
    writeLocal("uploads/good.txt", "good");
    writeLocal("uploads/inside.txt", "inside");
    // Builds manifest entries as a walk would have recorded them, with the hash and size of the
    // earlier contents.
    auto entry = [](const std::string& path, const std::string& bytes) {
        return ManifestFile{path, hashText(bytes), static_cast<std::int64_t>(bytes.size()), 0};
    };
    const std::vector<ManifestFile> listed = {entry("uploads/key.txt", "old key.txt"),
                                              entry("uploads/pipe.txt", "old pipe"), entry("uploads/good.txt", "good"),
                                              entry("uploads/link.txt", "inside")};
    // Swaps two listed regular files after the fact, one for a link leaving the tree and one for a
    // FIFO; link.txt is a relative link to a file inside.
    fs::create_symlink(folder / "home/.ssh/id_rsa", root / "uploads/key.txt");
    ASSERT_EQ(::mkfifo((root / "uploads/pipe.txt").c_str(), 0644), 0);
    fs::create_symlink("inside.txt", root / "uploads/link.txt");  // stays inside: still sent

    std::set<std::string> sent;
    for (const ManifestFile& file : listed) {
        // upload returns whether the file was sent, and must return false for the outside link and
        // for the FIFO.
        if (ChunkedFileTransfer(client).upload(file, root)) sent.insert(file.path);
    }
    EXPECT_EQ(sent, (std::set<std::string>{"uploads/good.txt", "uploads/link.txt"}));
    std::set<std::string> chunked;
    for (const auto& request : server.requestsTo("/files/chunk")) {
        chunked.insert(request["json"]["path"].get<std::string>());
        // No chunk may carry the key's contents, which is checked on the decoded bytes.
        EXPECT_EQ(base64Decode(request["json"]["data"].get<std::string>())->find("PRIVATE"), std::string::npos);
    }
    EXPECT_EQ(chunked, (std::set<std::string>{"uploads/good.txt", "uploads/link.txt"}));

    server.reset();
    // Sends the same list again as one bundle. The good file and the inside link arrive, the key's
    // remote copy does not hold the key, and the FIFO leaves no remote file.
    transfer.push(FileBatch{listed, false, 40}, 0, 1, root);
    EXPECT_EQ(server.readFile("uploads/good.txt"), "good");
    EXPECT_EQ(server.readFile("uploads/link.txt"), "inside");
    EXPECT_NE(server.readFile("uploads/key.txt"), "PRIVATE KEY");
    EXPECT_FALSE(server.readFile("uploads/pipe.txt"));

    for (const char* path : {"uploads/key.txt", "uploads/pipe.txt"}) {
        const std::string line = std::string("Skipped upload that is not a regular file inside wp-content: ") + path;
        // Each skipped path must appear exactly once in the log.
        EXPECT_EQ(std::ranges::count(messages(), line), 1) << path;
    }
}

// The walk could not list a folder: its files would look deleted locally.
TEST_F(FileSyncPush, UnreadableLocalFolderFailsThePushBeforeAnythingIsSent) {
    useChunkMode();
    server.putFile("uploads/private/a.jpg", "remote a");
    server.putFile("uploads/b.jpg", "remote b");
    // Builds the local tree in a folder the unprivileged user can reach, with one subfolder it
    // cannot list.
    UnprivilegedFolder local;
    local.write("wp-content/uploads/b.jpg", "local b");
    local.write("wp-content/uploads/c.jpg", "local c");
    local.makeUnreadableFolder("wp-content/uploads/private");
    const fs::path localRoot = local / "wp-content";

    // runUnprivileged turns a thrown exception into text, so outcome holds either "pushed" or the
    // error message.
    const std::string outcome = runUnprivileged([&] {
        sync.pushFrom(localRoot, {"uploads"}, true);
        return std::string("pushed");
    });
    EXPECT_EQ(outcome, "exception: Cannot read the local folder " + (localRoot / "uploads/private").string() +
                           ": Permission denied");
    // Failing during the walk means nothing was uploaded, deleted or finalized. The remote file
    // under the unlistable folder therefore survives even with delete on.
    EXPECT_TRUE(server.requestsTo("/files/chunk").empty());
    EXPECT_TRUE(server.requestsTo("/files").empty());
    EXPECT_TRUE(server.requestsTo("/files/finalize").empty());
    EXPECT_EQ(server.readFile("uploads/private/a.jpg"), "remote a");
}

// Links out of wp-content are never sent, yet they exist here: their remote copies stay.
TEST_F(FileSyncPush, DeleteKeepsRemoteFilesThatExistLocallyButAreNotListed) {
    useChunkMode();
    folder.write("home/photo.jpg", "outside");
    server.putFile("uploads/linked.jpg", "remote linked");
    server.putFile("uploads/pipe", "remote pipe");
    server.putFile("uploads/gone.jpg", "remote gone");
    writeLocal("uploads/a.jpg", "a");
    fs::create_symlink(folder / "home/photo.jpg", root / "uploads/linked.jpg");
    // linked.jpg and pipe exist locally but are never listed for upload; gone.jpg has no local
    // counterpart at all.
    ASSERT_EQ(::mkfifo((root / "uploads/pipe").c_str(), 0644), 0);

    sync.pushFrom(root, {"uploads"}, true);
    std::vector<std::string> deleted;
    for (const auto& request : server.requestsTo("/files")) deleted.push_back(request["query"]["path"]);
    // Only the file with no local entry is deleted. The remote copies of the link and the FIFO
    // stay, and the link's outside contents are never sent.
    EXPECT_EQ(deleted, std::vector<std::string>{"uploads/gone.jpg"});
    EXPECT_EQ(server.readFile("uploads/linked.jpg"), "remote linked");
    EXPECT_EQ(server.readFile("uploads/pipe"), "remote pipe");
    EXPECT_NE(server.readFile("uploads/linked.jpg"), "outside");
}

TEST_F(FileSyncPush, ArchiveModeUploadsBundlesTheRemoteCanRead) {
    useArchiveMode(1000000);
    writeLocal("themes/t/style.css", "body{}");
    writeLocal("themes/t/logo.PNG", "png bytes");
    writeLocal("uploads/big.sql", patterned(1048576));
    // Two small theme files give two one-file batches, one stored and one gzip-compressed, while
    // the 1048576-byte file goes by chunked upload.
    sync.pushFrom(root, {"themes", "uploads"}, false);

    EXPECT_TRUE(logged("Archive mode: 2 batches (1 store / 1 deflate), 1 chunk-fallback files"));
    EXPECT_TRUE(logged("Uploading batch 1/2 (store, 1 files)"));
    EXPECT_TRUE(logged("Uploading batch 2/2 (gzip, 1 files)"));
    EXPECT_TRUE(logged("Uploading (chunked): uploads/big.sql"));
    EXPECT_TRUE(logged("Verified: 3 files"));

    // The fake plugin reads the bundles with its own reader.
    auto received = server.receivedUploads();
    ASSERT_EQ(received.size(), 2u);
    // The fake server records each bundle by content type; the gzip one carries a per-entry sha256
    // and size, here for style.css.
    EXPECT_EQ(received[0]["content_type"], "application/x-qvrn-bundle");
    EXPECT_EQ(received[1]["content_type"], "application/x-qvrn-bundle+gzip");
    EXPECT_EQ(received[1]["hashes"], true);
    EXPECT_EQ(received[1]["entries"],
              (json::array({{{"path", "themes/t/style.css"}, {"sha256", sha256Hex("body{}")}, {"size", 6}}})));
    EXPECT_EQ(server.readFile("themes/t/logo.PNG"), "png bytes");
    EXPECT_EQ(server.readFile("uploads/big.sql"), patterned(1048576));
    EXPECT_EQ(progress.processedFiles(), 3);
    // No temporary bundle files remain after a successful push.
    EXPECT_TRUE(leftoverTransferFiles().empty());
}

TEST_F(FileSyncPush, ApplyFailuresNameTheFirstFive) {
    writeLocal("uploads/a.css", "a");
    server.injectFault(
        "/files/archive",
        fault::json({{"status", "ok"}, {"applied", 0}, {"failed", {"1", "2", "3", "4", "5", "6", "7"}}}));
    sync.pushFrom(root, {"uploads"}, false);
    // Seven failed names come back, but the warning lists only the first five and the push still
    // completes.
    EXPECT_TRUE(logged("WARNING: 7 files failed to apply in batch 1: 1, 2, 3, 4, 5"));
    EXPECT_TRUE(logged("File push complete."));
}

TEST_F(FileSyncPush, UnreadableFileFailsTheBatchWithoutLeftovers) {
    // The manifest lists a file it could not read with an empty hash; one gone by now
    // cannot be read either, and the error names it.
    fs::create_directories(root);
    // A batch entry with an empty hash whose file does not exist. push throws system_error ENOENT
    // naming the path, makes no archive request and leaves no temporary files.
    FileBatch batch{{{"uploads/gone.css", "", 1, 0}}, true, 1};
    try {
        transfer.push(batch, 0, 1, root);
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("uploads/gone.css"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(leftoverTransferFiles().empty());
    EXPECT_TRUE(server.requestsTo("/files/archive").empty());

    // One readable again by the time of the push goes with the digest of what is sent.
    writeLocal("uploads/back.css", "back");
    // Once the file exists again, the empty-hash entry is sent and the remote holds the current
    // bytes.
    transfer.push(FileBatch{{{"uploads/back.css", "", 4, 0}}, true, 4}, 0, 1, root);
    EXPECT_EQ(server.readFile("uploads/back.css"), "back");
}

TEST_F(FileSyncPush, FailedUploadRemovesTheBundles) {
    writeLocal("uploads/a.css", "a");
    server.injectFault("/files/archive", fault::status(500, "no"));
    // A 500 from the archive endpoint surfaces as SyncError, the bundle files are removed, and
    // finalize is never reached.
    EXPECT_THROW(sync.pushFrom(root, {"uploads"}, false), SyncError);
    EXPECT_TRUE(leftoverTransferFiles().empty());
    EXPECT_TRUE(server.requestsTo("/files/finalize").empty());
}

TEST_F(FileSyncPush, PlanLineCountsBatchKinds) {
    ManifestFile f{"a", "", 1, 0};
    // The second FileBatch value sets the kind: false counts as store and true as deflate. One
    // false and two true give 1 store / 2 deflate, the four fallback entries are counted, and
    // empty input gives all zeros.
    transfer.logPlan({FileBatch{{f}, false, 1}, FileBatch{{f}, true, 1}, FileBatch{{f}, true, 1}}, {f, f, f, f});
    transfer.logPlan({}, {});
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Archive mode: 3 batches (1 store / 2 deflate), 4 chunk-fallback files",
                                        "Archive mode: 0 batches (0 store / 0 deflate), 0 chunk-fallback files"}));
}

TEST(ArchiveGzip, FailuresKeepTheirForm) {
    TestFolder folder("gzip-errors");
    try {
        // Compressing a missing source fails as gzipFailed, with the path and the system error
        // text in the message.
        ArchiveBatchTransfer::compress(folder / "missing", folder / "out.gz");
        FAIL();
    } catch (const CompressionError& error) {
        EXPECT_EQ(error.kind(), CompressionError::Kind::gzipFailed);
        EXPECT_STREQ(error.what(),
                     ("Compression failed: " + (folder / "missing").string() + ": No such file or directory").c_str());
    }
    folder.write("plain", "not gzip");
    try {
        // The source is not gzip, yet the error concerns the output. An output path in a missing
        // folder is reported as outputNotOpened, ahead of any header error.
        ArchiveBatchTransfer::decompress(folder / "plain", folder / "no/such/dir/out", 100);
        FAIL();
    } catch (const CompressionError& error) {
        EXPECT_EQ(error.kind(), CompressionError::Kind::outputNotOpened);
        EXPECT_STREQ(error.what(),
                     ("Could not open " + (folder / "no/such/dir/out").string() + " for gzip output").c_str());
    }
    try {
        // With a writable output, the bad input fails with the decompressor's own message about
        // the header.
        ArchiveBatchTransfer::decompress(folder / "plain", folder / "out", 100);
        FAIL();
    } catch (const CompressionError& error) {
        EXPECT_STREQ(error.what(), "Compression failed: incorrect header check");
    }
}

TEST_F(FileSyncPush, FilesNeverListedLocallyAreNeverDeletedRemotely) {
    useChunkMode();
    server.putFile("uploads/.htaccess", "php_flag engine off");
    server.putFile("uploads/qvrn-backups/db-1.sql", "backup");
    server.putFile("uploads/stale.txt", "s");
    sync.pushFrom(root, {"uploads"}, true);
    // The hidden .htaccess and the file in the backup folder are kept out of the remote listing,
    // so delete mode removes only stale.txt.
    EXPECT_TRUE(logged("Ignored 2 hidden, backup or temporary remote files in uploads"));
    EXPECT_TRUE(logged("Deleted remote: uploads/stale.txt"));
    EXPECT_EQ(server.readFile("uploads/.htaccess"), "php_flag engine off");
    EXPECT_EQ(server.readFile("uploads/qvrn-backups/db-1.sql"), "backup");

    progress.reset();
    // A pull afterwards does not fetch the ignored files either, so no backup folder appears
    // locally.
    sync.pullInto(root, {"uploads"}, false);
    EXPECT_TRUE(logged("To download: 0 files"));
    EXPECT_FALSE(fs::exists(root / "uploads/qvrn-backups"));
}
