/*
 * Tests FileSync pulls into the fixture's local root, in both chunk mode and archive mode. The
 * fake plugin serves the remote files, and injected faults replace or alter its manifest, chunk
 * and bundle answers. Each test then checks the local files, the log lines, the SyncProgress
 * counters, the requests the server recorded, and that no temporary bundle or side file is left.
 * The last test drives ArchiveBatchTransfer directly, to check how one batch is named.
 */
#include "FileSyncFixture.h"

#include "platform/ByteCount.h"
#include "platform/Crypto.h"
#include "transfer/BundleError.h"
#include "transfer/ChunkedFileTransfer.h"
#include "transfer/CompressionError.h"

#include <algorithm>
#include <chrono>

using namespace qvrn;
using namespace qvrn::test;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Phase = SyncProgress::Phase;

// Adds nothing to the fixture: each test picks chunk or archive mode itself, or relies on the
// server's default verify answer.
class FileSyncPull : public FileSyncFixture {};

// Collects, in request order, the offsets of the recorded chunk requests for one path. The offset
// arrives as a query string, and stoll throws if it is not a number.
std::vector<std::int64_t> chunkOffsets(const json& requests, const std::string& path) {
    std::vector<std::int64_t> offsets;
    for (const auto& request : requests) {
        if (request["query"]["path"] == path)
            offsets.push_back(std::stoll(request["query"]["offset"].get<std::string>()));
    }
    return offsets;
}

}  // namespace

TEST_F(FileSyncPull, IdenticalSidesDownloadNothing) {
    // Both sides hold the same bytes, so the plan is empty and no chunk is fetched. The phase
    // still ends at verifyingFiles.
    useChunkMode();
    server.putFile("themes/t/style.css", "body{}");
    writeLocal("themes/t/style.css", "body{}");
    sync.pullInto(root, {"themes"}, false);
    // The exact sequence matters here: chunk mode logs no archive-mode line.
    EXPECT_EQ(messages(), (std::vector<std::string>{"Fetching remote manifest (themes)...", "Remote: 1 files",
                                                    "Local: 1 files", "To download: 0 files", "File pull complete."}));
    EXPECT_EQ(progress.phase(), Phase::verifyingFiles);
    EXPECT_TRUE(server.requestsTo("/files/chunk").empty());
}

// Neither mode helper is called, so the server's default verify answer applies. That answer leads
// to archive mode, and its plan line appears even with zero batches.
TEST_F(FileSyncPull, ArchiveModeAnnouncesAnEmptyPlanToo) {
    server.putFile("themes/t/style.css", "body{}");
    writeLocal("themes/t/style.css", "body{}");
    sync.pullInto(root, {"themes"}, false);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "Fetching remote manifest (themes)...", "Remote: 1 files", "Local: 1 files", "To download: 0 files",
                  "Archive mode: 0 batches (0 store / 0 deflate), 0 chunk-fallback files", "File pull complete."}));
    EXPECT_FALSE(fs::exists(root / "themes/t/style.css.qvrn-tmp"));
}

// With no scopes, no manifest is requested and the remote counts as empty. The local count covers
// the whole tree, including index.php, which no scope names.
TEST_F(FileSyncPull, NoScopesRequestNothingAndCountTheWholeTree) {
    useChunkMode();
    writeLocal("index.php", "<?php");
    writeLocal("uploads/a.jpg", "jpg");
    sync.pullInto(root, {}, false);
    EXPECT_TRUE(server.requestsTo("/manifest").empty());
    EXPECT_EQ(messages(), (std::vector<std::string>{"Remote: 0 files", "Local: 2 files", "To download: 0 files",
                                                    "File pull complete."}));
}

TEST_F(FileSyncPull, ChunkModeRequestsChunksAroundTheChunkSize) {
    // The sizes straddle the chunk size: 0, exactly 524288, and 524288 + 1.
    useChunkMode();
    server.putFile("uploads/empty.txt", "");
    server.putFile("uploads/exact.bin", patterned(524288));
    server.putFile("uploads/over.bin", patterned(524289, 'b'));
    writeLocal("uploads/over.bin", "old");
    sync.pullInto(root, {"uploads"}, false);

    auto chunks = server.requestsTo("/files/chunk");
    // The empty file needs no request at all. exact.bin needs one request at offset 0, and
    // over.bin needs two, the second for its last byte.
    EXPECT_TRUE(chunkOffsets(chunks, "uploads/empty.txt").empty());
    EXPECT_EQ(chunkOffsets(chunks, "uploads/exact.bin"), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(chunkOffsets(chunks, "uploads/over.bin"), (std::vector<std::int64_t>{0, 524288}));
    // Every request asks for a full chunk length, even the one that returns a single byte.
    for (const auto& request : chunks) EXPECT_EQ(request["query"]["length"], "524288");

    EXPECT_EQ(readLocal("uploads/empty.txt"), "");
    EXPECT_EQ(readLocal("uploads/exact.bin"), patterned(524288));
    EXPECT_EQ(readLocal("uploads/over.bin"), patterned(524289, 'b'));
    EXPECT_TRUE(logged("Downloading: uploads/over.bin (" + formatByteCount(524289) + ")"));
    EXPECT_TRUE(logged("Verifying 3 files..."));
    EXPECT_TRUE(logged("All files verified."));
    // The empty file counts as processed but adds no bytes, so the byte total is 524288 + 524289 =
    // 1048577 over 3 files.
    EXPECT_EQ(progress.processedFiles(), 3);
    EXPECT_EQ(progress.totalFiles(), 3);
    EXPECT_EQ(progress.transferredBytes(), 524288 + 524289);
    EXPECT_EQ(progress.totalBytes(), 524288 + 524289);
    // currentFile keeps the last file downloaded.
    EXPECT_EQ(progress.currentFile(), "uploads/over.bin");
    EXPECT_TRUE(sideFilesBelow(root).empty());
}

// Both directions: the byte counter moves with each chunk of one large file, while the log
// keeps one line per file.
TEST_F(FileSyncPull, BytesOfALargeFileCountAsItsChunksGo) {
    // The file is three chunks plus 10 bytes, so it needs four chunk transfers whether pushed or
    // pulled.
    useChunkMode();
    const std::int64_t size = 3 * ChunkedFileTransfer::chunkSize + 10;
    FileSyncOptions options;
    // An interval of zero makes the engine report after every chunk instead of throttling the
    // reports.
    options.chunkReportInterval = std::chrono::milliseconds(0);
    for (const bool push : {false, true}) {
        SCOPED_TRACE(push ? "push" : "pull");
        SyncProgress watched;
        // A fresh SyncProgress per direction keeps the first pass's counts and log out of the
        // second.
        FileSync engine(client, watched, options);
        std::vector<std::int64_t> seen;
        auto subscription = watched.subscribe([&](SyncProgress::Field field) {
            if (field == SyncProgress::Field::transferredBytes) seen.push_back(watched.transferredBytes());
        });
        if (push) {
            writeLocal("uploads/push.bin", patterned(static_cast<std::size_t>(size), 'p'));
            // The pull.bin from the first pass is already identical on both sides by hash, so only
            // push.bin is sent.
            engine.pushFrom(root, {"uploads"}, false);
        } else {
            server.putFile("uploads/pull.bin", patterned(static_cast<std::size_t>(size), 'q'));
            engine.pullInto(root, {"uploads"}, false);
        }
        const std::int64_t chunk = ChunkedFileTransfer::chunkSize;
        std::erase(seen, 0);  // the plan's start
        // Repeated reports of the same total are collapsed, leaving one value per chunk: chunk, 2
        // * chunk, 3 * chunk, then size.
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        EXPECT_EQ(seen, (std::vector<std::int64_t>{chunk, 2 * chunk, 3 * chunk, size}));
        EXPECT_EQ(watched.processedFiles(), 1);
        std::size_t fileLines = 0;
        // Only one log line names a .bin file, however many chunks it took.
        for (const auto& line : watched.logs()) fileLines += line.find(".bin") != std::string::npos;
        EXPECT_EQ(fileLines, 1u);
    }
}

TEST_F(FileSyncPull, ComparisonIsByHashAlone) {
    useChunkMode();
    // same-size.php has the same 4-byte length on both sides but different bytes. same-hash.php
    // matches byte for byte.
    server.putFile("plugins/p/same-size.php", "new!", 1000);
    server.putFile("plugins/p/same-hash.php", "same", 1000);
    writeLocal("plugins/p/same-size.php", "old!");
    writeLocal("plugins/p/same-hash.php", "same");
    sync.pullInto(root, {"plugins"}, false);
    EXPECT_TRUE(logged("To download: 1 files"));
    EXPECT_EQ(readLocal("plugins/p/same-size.php"), "new!");
    // The file whose hash matches is never fetched, and exactly one download is planned.
    EXPECT_TRUE(chunkOffsets(server.requestsTo("/files/chunk"), "plugins/p/same-hash.php").empty());
}

TEST_F(FileSyncPull, ShortRemoteDataLeavesTheOldFileAndIsReported) {
    useChunkMode();
    server.putFile("uploads/a.txt", "0123456789");
    writeLocal("uploads/a.txt", "keep me");
    // The manifest claims more bytes than the plugin will ever send.
    server.injectFault("/manifest", fault::mutate({{"files.0.size", 20}}));
    sync.pullInto(root, {"uploads"}, false);
    // The short download fails verification, the old content stays, and its side file is removed.
    EXPECT_EQ(readLocal("uploads/a.txt"), "keep me");
    EXPECT_TRUE(logged("WARNING: 1 files failed verification: uploads/a.txt"));
    EXPECT_TRUE(sideFilesBelow(root).empty());
}

TEST_F(FileSyncPull, ChunksNeverWritePastTheAnnouncedSize) {
    useChunkMode();
    server.putFile("uploads/a.txt", "0123456789");
    // The manifest announces 4 bytes, so the chunk data is cut at 4. The file becomes "0123", and
    // verification then reports it.
    server.injectFault("/manifest", fault::mutate({{"files.0.size", 4}}));
    sync.pullInto(root, {"uploads"}, false);
    EXPECT_EQ(readLocal("uploads/a.txt"), "0123");
    EXPECT_TRUE(logged("WARNING: 1 files failed verification: uploads/a.txt"));
}

TEST_F(FileSyncPull, FailedChunkKeepsTheOldFile) {
    useChunkMode();
    // 600000 bytes need two chunk requests. The first answer is replaced by 7 bytes of data, and
    // the second fails with status 500.
    server.putFile("uploads/big.bin", patterned(600000));
    writeLocal("uploads/big.bin", "good old content");
    server.injectFault(
        "/files/chunk",
        fault::json(
            {{"data", base64Encode("partial")}, {"path", "x"}, {"offset", 0}, {"length", 7}, {"total_size", 600000}}));
    server.injectFault("/files/chunk", fault::status(500, "disk on fire"));
    try {
        sync.pullInto(root, {"uploads"}, false);
        FAIL();
    } catch (const SyncError& error) {
        EXPECT_EQ(error.errorCase(), SyncError::Case::serverError);
    }
    // The error propagates as serverError, but the partial download never replaces the local file,
    // and no side file is left.
    EXPECT_EQ(readLocal("uploads/big.bin"), "good old content");
    EXPECT_TRUE(sideFilesBelow(root).empty());
}

TEST_F(FileSyncPull, InvalidBase64FailsWithItsMessage) {
    useChunkMode();
    server.putFile("uploads/a.txt", "abc");
    writeLocal("uploads/a.txt", "old");
    server.injectFault(
        "/files/chunk",
        fault::json({{"data", "YWJj\n"}, {"path", "uploads/a.txt"}, {"offset", 0}, {"length", 3}, {"total_size", 3}}));
    try {
        sync.pullInto(root, {"uploads"}, false);
        FAIL();
    } catch (const SyncError& error) {
        EXPECT_STREQ(error.what(), "Failed to decode response: Invalid base64 in file chunk for uploads/a.txt");
    }
    EXPECT_EQ(readLocal("uploads/a.txt"), "old");
    EXPECT_TRUE(sideFilesBelow(root).empty());
}

TEST_F(FileSyncPull, HostileManifestWritesNothingOutsideTheRoot) {
    useChunkMode();
    server.putFile("uploads/good.txt", "good");
    auto entry = [](const std::string& path) {
        return json{{"path", path}, {"hash", "sha256:x"}, {"size", 4}, {"modified", 0}};
    };
    // There are six entries: a good file, a traversal inside uploads, an odd name inside uploads,
    // a relative escape, an absolute path, and a file in another scope.
    json files = json::array({entry("uploads/good.txt"), entry("uploads/../../evil.txt"), entry("uploads/a..b"),
                              entry("../outside.txt"), entry("/etc/passwd"), entry("themes/t/x.php")});
    files[0]["hash"] = "sha256:" + sha256Hex("good");
    // Only the good entry carries its real hash. The others hold a placeholder that can never
    // match.
    server.injectFault("/manifest", fault::json({{"files", files}, {"total_size", 24}, {"count", 6}}));
    sync.pullInto(root, {"uploads"}, false);

    EXPECT_EQ(readLocal("uploads/good.txt"), "good");
    EXPECT_FALSE(fs::exists(folder / "evil.txt"));
    EXPECT_FALSE(fs::exists(folder / "outside.txt"));
    EXPECT_FALSE(fs::exists(root / "themes"));
    EXPECT_FALSE(fs::exists(root / "uploads/a..b"));
    // Entries outside the scope, or that no local manifest lists, are ignored; an unsafe
    // one inside the scope is counted and reported.
    EXPECT_TRUE(logged("Ignored 3 remote files outside the uploads scope"));
    EXPECT_TRUE(logged("Ignored 1 hidden, backup or temporary remote files in uploads"));
    EXPECT_TRUE(logged("Remote: 2 files"));
    EXPECT_TRUE(logged("WARNING: 1 files failed verification: uploads/a..b"));
    EXPECT_EQ(progress.processedFiles(), 2);
    // Chunk requests go out only for the good file. The odd name inside the scope is counted and
    // processed, but never fetched.
    for (const auto& request : server.requestsTo("/files/chunk"))
        EXPECT_EQ(request["query"]["path"], "uploads/good.txt");
}

// "themes/t//a.css" would be written to themes/t/a.css, which the remote list then does
// not name: a pull that deletes would remove what it just wrote.
TEST_F(FileSyncPull, NonCanonicalRemotePathsAreRefusedAndTheirFilesKept) {
    // Each odd path would land on a different canonical file. All three carry the hash of "remote
    // a".
    const std::vector<std::string> odd = {"themes/t//a.css", "themes/./t/b.css", "themes/t/c.css/"};
    for (bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive mode" : "chunk mode");
        fs::remove_all(root);
        progress.reset();
        // Each pass resets the server and wipes root, so the chunk and archive runs start from the
        // same state.
        server.reset();
        if (archive) {
            useArchiveMode(100000000);
        } else {
            useChunkMode();
        }
        server.putFile("themes/t/a.css", "remote a");
        writeLocal("themes/t/b.css", "local b");
        json files = json::array();
        for (const auto& path : odd) {
            files.push_back(
                {{"path", path}, {"hash", "sha256:" + sha256Hex("remote a")}, {"size", 8}, {"modified", 0}});
        }
        server.injectFault("/manifest", fault::json({{"files", files}, {"total_size", 24}, {"count", 3}}));
        // Deletion is on, so any odd path accepted and then missing from the remote list would
        // lead to a delete.
        sync.pullInto(root, {"themes"}, true);

        EXPECT_FALSE(fs::exists(root / "themes/t/a.css"));
        EXPECT_EQ(readLocal("themes/t/b.css"), "local b");
        EXPECT_FALSE(logged("Deleted: themes/t/b.css"));
        // All three paths are refused before any chunk or bundle request, yet each counts as
        // processed and failed.
        EXPECT_TRUE(logged("WARNING: 3 files failed verification: themes/t//a.css, themes/./t/b.css, themes/t/c.css/"));
        EXPECT_TRUE(server.requestsTo("/files/chunk").empty());
        EXPECT_TRUE(server.requestsTo("/files/archive/pull").empty());
        EXPECT_EQ(progress.processedFiles(), 3);
    }
}

TEST_F(FileSyncPull, NegativeOrHugeSizesAreRefused) {
    useChunkMode();
    server.putFile("uploads/a.txt", "abc");
    // The values are -1 and 2 to the 50th. Both must fail decoding the manifest before anything is
    // written.
    for (std::int64_t size : {std::int64_t{-1}, std::int64_t{1} << 50}) {
        server.injectFault("/manifest", fault::mutate({{"files.0.size", size}}));
        try {
            sync.pullInto(root, {"uploads"}, false);
            FAIL();
        } catch (const SyncError& error) {
            EXPECT_EQ(error.errorCase(), SyncError::Case::decodingFailed) << size;
        }
    }
    // The file never exists locally because the whole pull fails at the manifest.
    EXPECT_FALSE(fs::exists(root / "uploads/a.txt"));
}

TEST_F(FileSyncPull, FolderInPlaceOfAFileIsLeftAlone) {
    useChunkMode();
    server.putFile("uploads/x", "file");
    // A local folder sits where the remote has a file. The pull skips it and reports it, and never
    // replaces the folder.
    writeLocal("uploads/x/inner.txt", "inner");
    sync.pullInto(root, {"uploads"}, false);
    EXPECT_EQ(readLocal("uploads/x/inner.txt"), "inner");
    EXPECT_TRUE(logged("Skipped download whose target is a folder: uploads/x"));
    EXPECT_TRUE(logged("WARNING: 1 files failed verification: uploads/x"));
}

TEST_F(FileSyncPull, DeleteFlagRemovesLocalOnlyFiles) {
    useChunkMode();
    server.putFile("uploads/keep.txt", "k");
    writeLocal("uploads/keep.txt", "k");
    writeLocal("uploads/extra.txt", "e");
    // Without the delete flag, a file only present locally stays and no delete is logged.
    sync.pullInto(root, {"uploads"}, false);
    EXPECT_TRUE(fs::exists(root / "uploads/extra.txt"));
    EXPECT_FALSE(logged("Deleted: uploads/extra.txt"));

    // The same pull with deletion plans and removes that file. keep.txt is identical on both sides
    // and is untouched.
    sync.pullInto(root, {"uploads"}, true);
    EXPECT_FALSE(fs::exists(root / "uploads/extra.txt"));
    EXPECT_TRUE(logged("To delete: 1 local files"));
    EXPECT_TRUE(logged("Deleted: uploads/extra.txt"));
}

TEST_F(FileSyncPull, DeletingWithoutAFileScopeRemovesNothing) {
    useChunkMode();
    writeLocal("index.php", "<?php");
    writeLocal("uploads/a.jpg", "jpg");
    // Neither scope list names a files folder, so even a deleting pull against an empty remote
    // list removes nothing.
    for (const std::vector<std::string>& scopes : {std::vector<std::string>{}, std::vector<std::string>{"database"}}) {
        server.injectFault("/manifest", fault::json({{"files", json::array()}, {"total_size", 0}, {"count", 0}}));
        sync.pullInto(root, scopes, true);
        EXPECT_EQ(readLocal("index.php"), "<?php");
        EXPECT_EQ(readLocal("uploads/a.jpg"), "jpg");
    }
    EXPECT_FALSE(logged("To delete: 2 local files"));
}

TEST_F(FileSyncPull, FailingConnectionCheckMeansChunks) {
    // A failed verify call leaves the engine without capabilities, so it falls back to chunks and
    // never asks for a bundle.
    server.injectFault("/verify", fault::status(500));
    server.putFile("uploads/a.txt", "abc");
    sync.pullInto(root, {"uploads"}, false);
    EXPECT_TRUE(logged("Downloading: uploads/a.txt (" + formatByteCount(3) + ")"));
    EXPECT_TRUE(server.requestsTo("/files/archive/pull").empty());
}

TEST_F(FileSyncPull, ArchiveModeMovesBatchesAndChunksLargeFiles) {
    // video.mp4 is exactly 1048576 bytes, so it reaches the threshold and goes by chunks. The two
    // theme files go in batches.
    useArchiveMode(1000000);  // large-file threshold at its 1 MiB floor
    server.putFile("themes/t/style.css", "body{}");
    server.putFile("themes/t/logo.png", "png");
    server.putFile("uploads/video.mp4", patterned(1048576));
    writeLocal("themes/t/style.css", "old");
    sync.pullInto(root, {"themes", "uploads"}, false);

    EXPECT_TRUE(logged("Archive mode: 2 batches (1 store / 1 deflate), 1 chunk-fallback files"));
    EXPECT_TRUE(logged("Downloading batch 1/2 (store, 1 files)"));
    EXPECT_TRUE(logged("Downloading batch 2/2 (gzip, 1 files)"));
    EXPECT_TRUE(logged("Downloading (chunked): uploads/video.mp4"));
    EXPECT_TRUE(logged("All files verified."));
    EXPECT_EQ(readLocal("themes/t/style.css"), "body{}");
    EXPECT_EQ(readLocal("themes/t/logo.png"), "png");
    EXPECT_EQ(readLocal("uploads/video.mp4"), patterned(1048576));
    EXPECT_EQ(progress.processedFiles(), 3);
    // The byte count sums "body{}" (6 bytes), "png" (3 bytes) and the video, whichever way each
    // file went.
    EXPECT_EQ(progress.transferredBytes(), 6 + 3 + 1048576);
    auto pulls = server.requestsTo("/files/archive/pull");
    ASSERT_EQ(pulls.size(), 2u);
    // The first batch request is the stored one and holds only logo.png.
    EXPECT_EQ(pulls[0]["json"], (json{{"paths", {"themes/t/logo.png"}}, {"deflate", false}}));
    EXPECT_TRUE(leftoverTransferFiles().empty());
    EXPECT_TRUE(sideFilesBelow(root).empty());
}

TEST_F(FileSyncPull, HostileBundleWritesOnlyRequestedSafeEntries) {
    server.putFile("uploads/a.txt", "remote a");
    server.putFile("uploads/dir", "remote file where a folder is");
    server.putFile("uploads/small.txt", "small");
    writeLocal("uploads/dir/keep.txt", "folder content");
    // The bundle carries unsafe paths, a path not asked for, a repeat, an entry larger than the
    // manifest says, and a file where a local folder stands.
    server.injectFault("/files/archive/pull",
                       fault::bundle(json::array({{{"path", "uploads/a.txt"}, {"data", "bundle a"}},
                                                  {{"path", "uploads/small.txt"}, {"data", "far more than announced"}},
                                                  {{"path", "../evil.php"}, {"data", "x"}},
                                                  {{"path", "/etc/hosts"}, {"data", "x"}},
                                                  {{"path", "uploads/not-asked.php"}, {"data", "x"}},
                                                  {{"path", "uploads/a.txt"}, {"data", "second copy"}},
                                                  {{"path", "uploads/dir"}, {"data", "x"}}}),
                                     true, true));
    sync.pullInto(root, {"uploads"}, false);

    // Only the first copy of a repeated path is written. The second copy is skipped and logged.
    EXPECT_EQ(readLocal("uploads/a.txt"), "bundle a");
    EXPECT_FALSE(fs::exists(root / "uploads/small.txt"));
    EXPECT_EQ(readLocal("uploads/dir/keep.txt"), "folder content");
    EXPECT_FALSE(fs::exists(root / "uploads/not-asked.php"));
    EXPECT_FALSE(fs::exists(folder / "evil.php"));
    for (const char* line :
         {"Skipped unsafe path in bundle: ../evil.php", "Skipped unsafe path in bundle: /etc/hosts",
          "Skipped unrequested path in bundle: uploads/not-asked.php", "Skipped repeated path in bundle: uploads/a.txt",
          "Skipped bundle entry larger than its manifest announced: uploads/small.txt",
          "Skipped bundle entry whose target is a folder: uploads/dir"}) {
        EXPECT_TRUE(logged(line)) << line;
    }
    // Failures are listed in sorted order. a.txt is among them, holding the bundle's bytes rather
    // than the remote's.
    EXPECT_TRUE(logged("WARNING: 3 files failed verification: uploads/a.txt, uploads/dir, uploads/small.txt"));
    EXPECT_TRUE(leftoverTransferFiles().empty());
    EXPECT_TRUE(sideFilesBelow(root).empty());
}

TEST_F(FileSyncPull, EntryWhoseDataMissesItsDigestKeepsTheOldFile) {
    server.putFile("uploads/a.txt", "remote a");
    server.putFile("uploads/b.txt", "remote b");
    writeLocal("uploads/a.txt", "local a");
    // The digest is the manifest's; the data was damaged on the way.
    server.injectFault(
        "/files/archive/pull",
        fault::bundle(
            json::array({{{"path", "uploads/a.txt"}, {"data", "remote A"}, {"digest_hex", sha256Hex("remote a")}},
                         {{"path", "uploads/b.txt"}, {"data", "remote b"}}}),
            true, true));
    sync.pullInto(root, {"uploads"}, false);

    EXPECT_EQ(readLocal("uploads/a.txt"), "local a");
    EXPECT_EQ(readLocal("uploads/b.txt"), "remote b");
    EXPECT_TRUE(logged("Skipped bundle entry whose data does not match its digest: uploads/a.txt"));
    EXPECT_TRUE(logged("WARNING: 1 files failed verification: uploads/a.txt"));
    EXPECT_TRUE(sideFilesBelow(root).empty());
}

TEST_F(FileSyncPull, BundleWithoutDigestsIsHeldToTheManifest) {
    server.putFile("uploads/short.txt", "remote short");
    server.putFile("uploads/changed.txt", "remote c");
    server.putFile("uploads/good.txt", "remote good");
    writeLocal("uploads/short.txt", "local short");
    writeLocal("uploads/changed.txt", "local c");
    // Without digests, each entry is checked against the manifest. short.txt comes up smaller than
    // announced, changed.txt has the right length but other bytes, and good.txt matches.
    server.injectFault("/files/archive/pull",
                       fault::bundle(json::array({{{"path", "uploads/short.txt"}, {"data", "remote"}},
                                                  {{"path", "uploads/changed.txt"}, {"data", "remote C"}},
                                                  {{"path", "uploads/good.txt"}, {"data", "remote good"}}}),
                                     false, true));
    sync.pullInto(root, {"uploads"}, false);

    EXPECT_EQ(readLocal("uploads/short.txt"), "local short");
    EXPECT_EQ(readLocal("uploads/changed.txt"), "local c");
    EXPECT_EQ(readLocal("uploads/good.txt"), "remote good");
    EXPECT_TRUE(logged("Skipped bundle entry smaller than its manifest announced: uploads/short.txt"));
    EXPECT_TRUE(logged("Skipped bundle entry whose data does not match its manifest hash: uploads/changed.txt"));
    EXPECT_TRUE(logged("WARNING: 2 files failed verification: uploads/changed.txt, uploads/short.txt"));
    EXPECT_TRUE(sideFilesBelow(root).empty());
}

TEST_F(FileSyncPull, BrokenBundlesFailAndKeepGoodFiles) {
    struct Case {
        std::string name;
        json fault;
        std::string message;
    };
    // Encodes v as four little-endian bytes, lowest byte first.
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    // This header starts three of the cases. Each case then breaks the stream in a different way
    // after it.
    const std::string head = "QVRNBND1" + le32(1) + le32(0) + le32(13);
    const std::string type = "application/x-qvrn-bundle";
    const Case cases[] = {
        {"bad magic", fault::rawBytes("NOTABUNDLE012345", type), "Not a valid QVRN bundle (bad magic)."},
        {"cut short", fault::rawBytes(head + "uploads/a.jp", type), "Bundle is truncated or corrupt."},
        {"huge entry", fault::rawBytes(head + "uploads/a.jpg" + std::string(7, '\xff') + "\x7f", type),
         "Bundle is truncated or corrupt."},
        {"short data", fault::rawBytes(head + "uploads/a.jpg" + le32(5) + le32(0) + "abc", type),
         "Bundle is truncated or corrupt."},
    };
    server.putFile("uploads/a.jpg", "remote");
    writeLocal("uploads/a.jpg", "local and good");
    // Every broken stream throws BundleError before the local file is touched, and the temporary
    // bundle is removed each time.
    for (const auto& c : cases) {
        server.injectFault("/files/archive/pull", c.fault);
        try {
            sync.pullInto(root, {"uploads"}, false);
            ADD_FAILURE() << c.name;
        } catch (const BundleError& error) {
            EXPECT_EQ(error.what(), c.message) << c.name;
        }
        EXPECT_EQ(readLocal("uploads/a.jpg"), "local and good") << c.name;
        EXPECT_TRUE(leftoverTransferFiles().empty()) << c.name;
        EXPECT_TRUE(sideFilesBelow(root).empty()) << c.name;
    }
}

TEST_F(FileSyncPull, InflatingStopsAtWhatWasRequested) {
    server.putFile("uploads/small.css", "tiny");
    // A compressed answer that inflates far beyond the few bytes asked for.
    server.injectFault(
        "/files/archive/pull",
        fault::bundle(
            json::array({{{"path", "uploads/small.css"}, {"data_base64", base64Encode(std::string(3 << 20, '\0'))}}}),
            true, true));
    try {
        sync.pullInto(root, {"uploads"}, false);
        FAIL();
    } catch (const CompressionError& error) {
        // Inflation stops with a gzip failure instead of writing the oversized data.
        EXPECT_EQ(error.kind(), CompressionError::Kind::gzipFailed);
        EXPECT_TRUE(std::string(error.what()).starts_with("Compression failed: decompressed data exceeds "))
            << error.what();
    }
    EXPECT_FALSE(fs::exists(root / "uploads/small.css"));
    EXPECT_TRUE(leftoverTransferFiles().empty());
}

TEST_F(FileSyncPull, BatchTextsNameTheBatch) {
    std::vector<ManifestFile> files;
    // Twelve 1-byte files give 12 bytes in one batch.
    for (int i = 0; i < 12; ++i) {
        server.putFile("themes/t/f" + std::to_string(i) + ".css", "x");
        files.push_back({"themes/t/f" + std::to_string(i) + ".css", "", 1, 0});
    }
    // The batch index is zero-based, so index 1 of 3 is shown as batch 2/3.
    transfer.pull(FileBatch{files, true, 12}, 1, 3, RootFolder(root, true));
    // currentFile names the batch with its file count and byte total, not any single file.
    EXPECT_EQ(progress.currentFile(), "Batch 2/3 \u2014 12 files, " + formatByteCount(12));
    EXPECT_EQ(messages(), std::vector<std::string>{"Downloading batch 2/3 (gzip, 12 files)"});
    EXPECT_EQ(readLocal("themes/t/f11.css"), "x");
}
