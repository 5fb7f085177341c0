/*
 * Checks that ArchivePullPipeline, which overlaps downloading bundles with extracting them, gives
 * the same outcome as pulling batch by batch with ArchiveBatchTransfer::pull. That means the same
 * files, the same request bodies in planned order, the same progress lines and extraction
 * callbacks in index order. On failure, the pipeline must surface the same exception type and text
 * as the sequential pull, keep the earlier batches, and leave no temporary or side files.
 * Cancelling through the client must end the worker, and unpack's stop callback must be honoured
 * between entries. Everything runs against FileSyncFixture's fake server, transfer, client and
 * progress log.
 */
#include "FileSyncFixture.h"

#include "sync/OperationCancelled.h"
#include "transfer/ArchiveBatchTransfer.h"
#include "transfer/ArchivePullPipeline.h"
#include "transfer/BundleError.h"
#include "transfer/FileBatchPlanner.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <typeinfo>

using namespace qvrn;
using namespace qvrn::test;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Little-endian, lowest byte first: le32(11) is the byte 11 followed by three zero bytes.
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The low 32 bits come first, then the high 32 bits.
std::string le64(std::uint64_t v) {
    return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

// Every regular file below `top` with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& top) {
    // Keys are paths relative to top. A top that was never created gives an empty map, so it
    // compares equal to any other empty tree.
    std::map<std::string, std::string> files;
    if (!fs::exists(top)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), top).string()] = readFile(entry.path());
    }
    return files;
}

// The kind and text of what `run` threw; empty when it went through.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return std::string(typeid(error).name()) + ": " + error.what();
    }
    return {};
}

class ArchivePullPipelineTest : public FileSyncFixture {
protected:
    // Text files in several deflate batches and pictures in store batches, on the remote.
    std::vector<FileBatch> plannedBatches() {
        // 48 CSS files from 3000 to 3000 + 97*47 = 7559 bytes each, plus six 9000-byte pictures.
        // The tests assert that the plan contains both deflate and store batches.
        for (int i = 0; i < 48; ++i) {
            server.putFile("uploads/t" + std::to_string(i) + ".css",
                           patterned(3000 + 97 * static_cast<std::size_t>(i), 'a'));
        }
        for (int i = 0; i < 6; ++i) server.putFile("uploads/p" + std::to_string(i) + ".jpg", patterned(9000, 'A'));
        std::vector<ManifestFile> files = LocalManifest::build(server.wpContent(), {"uploads"});
        return FileBatchPlanner::plan(files, 20000, 1000000).batches;
    }

    // The body a pull of this batch must send: its paths in batch order and its deflate flag.
    static json requestOf(const FileBatch& batch) {
        json paths = json::array();
        for (const auto& file : batch.files) paths.push_back(file.path);
        return {{"paths", paths}, {"deflate", batch.deflate}};
    }

    // The JSON bodies of every recorded pull request, in arrival order.
    std::vector<json> pullRequests() const {
        std::vector<json> bodies;
        for (const auto& request : server.requestsTo("/files/archive/pull")) bodies.push_back(request["json"]);
        return bodies;
    }

    std::vector<std::string> downloadLines() const { return messagesStartingWith("Downloading batch "); }

    // Every logged line other than download progress, such as notes about skipped entries.
    std::vector<std::string> otherLines() const {
        std::vector<std::string> lines;
        for (const auto& line : messages()) {
            if (!line.starts_with("Downloading batch ")) lines.push_back(line);
        }
        return lines;
    }

    // The reference path: each batch pulled in turn, with its index and the batch count.
    void pullOneByOne(const std::vector<FileBatch>& batches, const RootFolder& target) {
        for (std::size_t i = 0; i < batches.size(); ++i) transfer.pull(batches[i], i, batches.size(), target);
    }
};

TEST_F(ArchivePullPipelineTest, WritesWhatABatchByBatchPullWritesWithTheSameRequests) {
    const std::vector<FileBatch> batches = plannedBatches();
    ASSERT_GE(batches.size(), 6u);
    ASSERT_TRUE(std::ranges::any_of(batches, [](const FileBatch& b) { return b.deflate; }));
    ASSERT_TRUE(std::ranges::any_of(batches, [](const FileBatch& b) { return !b.deflate; }));

    pullOneByOne(batches, RootFolder(folder / "one", true));
    const std::vector<json> oneByOne = pullRequests();
    const std::vector<std::string> oneByOneLines = downloadLines();
    ASSERT_EQ(oneByOne.size(), batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) EXPECT_EQ(oneByOne[i], requestOf(batches[i])) << i;
    // Requests and progress are cleared between runs, so each comparison sees only one run.
    server.clearRequests();
    progress.reset();

    // Every lookahead value must give results identical to the one-by-one pull.
    for (std::size_t ahead : {1u, 2u, 5u}) {
        SCOPED_TRACE(ahead);
        const fs::path target = folder / ("ahead" + std::to_string(ahead));
        std::vector<std::size_t> extracted;
        // The callback receives a batch index once that batch has been extracted. The indices must
        // arrive as 0, 1, 2, … in planned order.
        ArchivePullPipeline(transfer, client, {ahead}).run(batches, RootFolder(target, true), [&](std::size_t i) {
            extracted.push_back(i);
        });

        EXPECT_EQ(filesBelow(target), filesBelow(folder / "one"));
        // The pulled uploads also match the server's own copy byte for byte.
        EXPECT_EQ(filesBelow(target / "uploads"), filesBelow(server.wpContent() / "uploads"));
        EXPECT_EQ(pullRequests(), oneByOne);
        EXPECT_EQ(downloadLines(), oneByOneLines);
        ASSERT_EQ(extracted.size(), batches.size());
        for (std::size_t i = 0; i < extracted.size(); ++i) EXPECT_EQ(extracted[i], i);
        EXPECT_TRUE(leftoverTransferFiles().empty());
        EXPECT_TRUE(sideFilesBelow(target).empty());
        server.clearRequests();
        progress.reset();
    }
}

TEST_F(ArchivePullPipelineTest, AFailingBatchStopsTheRestWithItsOwnError) {
    const std::vector<FileBatch> batches = plannedBatches();
    // Finds the first batch at index 2 or later with the wanted mode, or returns batches.size() if
    // there is none. Starting at 2 ensures that at least two batches succeed before the fault.
    const auto laterBatch = [&](bool deflate) {
        for (std::size_t i = 2; i < batches.size(); ++i) {
            if (batches[i].deflate == deflate) return i;
        }
        return batches.size();
    };
    const std::size_t store = laterBatch(false);
    const std::size_t deflate = laterBatch(true);
    ASSERT_LT(store, batches.size());
    ASSERT_LT(deflate, batches.size());

    const std::string plainType = "application/x-qvrn-bundle";
    // The bundle magic followed by two 32-bit little-endian fields.
    const std::string head = "QVRNBND1" + le32(1) + le32(0);
    struct Case {
        std::string name;
        std::size_t batch;
        json fault;
        std::string expected;  // the start of the error text
    };
    // In the truncated case, the first entry has an 11-byte name with 1 byte of data. The second
    // entry declares a 13-byte name, but only 12 bytes follow. The server-error cases expect an
    // empty prefix, so any text matches, as long as the pipeline reproduces it exactly.
    const Case cases[] = {
        {"corrupt gzip", deflate, fault::rawBytes(std::string(64, '\x1f'), plainType + "+gzip"),
         "Compression failed: "},
        {"not a bundle", store, fault::rawBytes("NOTABUNDLE012345", plainType), "Not a valid QVRN bundle (bad magic)."},
        // Its skipped entry is still reported before the error.
        {"unsafe path, then cut short", store,
         fault::rawBytes(head + le32(11) + "../evil.php" + le64(1) + "x" + le32(13) + "uploads/p0.j", plainType),
         "Bundle is truncated or corrupt."},
        {"server error", deflate, fault::status(500, "boom"), ""},
        {"first batch", 0, fault::status(500, "boom"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto injectAt = [&] {
            server.clearFaults();
            // The batches before it are answered as usual.
            if (c.batch > 0) {
                // The delay is registered first, with a count of c.batch, so the faulty answer
                // falls on request c.batch. The size assertion on oneByOne checks this.
                server.injectFault("/files/archive/pull", fault::delay(std::chrono::milliseconds(1)),
                                   static_cast<int>(c.batch));
            }
            server.injectFault("/files/archive/pull", c.fault);
        };
        const fs::path oneByOneTarget = folder / (c.name + " one");
        const fs::path pipelineTarget = folder / (c.name + " pipeline");

        injectAt();
        // The sequential run sets the exact exception type and text that the pipeline must
        // reproduce.
        const std::string expected = failureOf([&] { pullOneByOne(batches, RootFolder(oneByOneTarget, true)); });
        const std::vector<json> oneByOne = pullRequests();
        const std::vector<std::string> oneByOneLines = otherLines();
        // The sequential pull stops at the failing batch and asks for nothing after it.
        ASSERT_EQ(oneByOne.size(), c.batch + 1);
        ASSERT_NE(expected.find(c.expected), std::string::npos) << expected;
        server.clearRequests();
        progress.reset();

        injectAt();
        EXPECT_EQ(failureOf([&] {
                      ArchivePullPipeline(transfer, client, {2})
                          .run(batches, RootFolder(pipelineTarget, true), [](std::size_t) {});
                  }),
                  expected);
        // Batches before the failing one are in place, none after it.
        EXPECT_EQ(filesBelow(pipelineTarget), filesBelow(oneByOneTarget));
        EXPECT_EQ(otherLines(), oneByOneLines);
        // Requests in planned order; a later one may have gone before the failure was known.
        const std::vector<json> requests = pullRequests();
        ASSERT_GE(requests.size(), c.batch + 1);
        // With a lookahead of 2, up to two requests may follow the failing one.
        EXPECT_LE(requests.size(), c.batch + 1 + 2);
        for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i], requestOf(batches[i])) << i;
        EXPECT_TRUE(leftoverTransferFiles().empty());
        EXPECT_TRUE(sideFilesBelow(pipelineTarget).empty());
        // The unsafe entry must not land above the target, even though folder is the target's
        // parent.
        EXPECT_FALSE(fs::exists(folder / "evil.php"));
        server.clearRequests();
        progress.reset();
    }
}

TEST_F(ArchivePullPipelineTest, CancellingMidPullEndsTheWorker) {
    const std::vector<FileBatch> batches = plannedBatches();
    const fs::path target = folder / "target";
    // Every pull answer is slowed, so that cancellation catches a download in flight.
    server.injectFault("/files/archive/pull", fault::delay(std::chrono::milliseconds(300)), -1);
    std::jthread canceller([this](const std::stop_token& stop) {
        // Once the first bundle is with the worker and the second one is on its way.
        while (downloadLines().size() < 2) {
            // The stop token lets the jthread's destructor end this loop if run() throws before
            // two download lines appear.
            if (stop.stop_requested()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        client.cancel();
    });
    try {
        ArchivePullPipeline(transfer, client, {2}).run(batches, RootFolder(target, true), [](std::size_t) {});
        FAIL() << "the pull went through";
    } catch (const OperationCancelled& error) {
        EXPECT_STREQ(error.what(), "Operation cancelled");
    }
    // run() has joined its worker: nothing is left, and nothing more is asked for.
    EXPECT_TRUE(leftoverTransferFiles().empty());
    EXPECT_TRUE(sideFilesBelow(target).empty());
    // The cancelled run sends no request beyond the two already started.
    EXPECT_LE(pullRequests().size(), 2u);
}

TEST_F(ArchivePullPipelineTest, AStopEndsAnExtractionBetweenPieces) {
    const std::vector<FileBatch> batches = plannedBatches();
    // A deflate batch with at least three files, so stops can fall both during inflation and
    // between entries.
    auto batch = std::ranges::find_if(batches, [](const FileBatch& b) { return b.deflate && b.files.size() >= 3; });
    ASSERT_NE(batch, batches.end());
    // Downloaded once and reused for every unpack below.
    const ArchiveBatchTransfer::DownloadedBundle bundle = transfer.download(*batch, 0, 1);

    // A stop while inflating, at the first entries, and never.
    for (int stopAt : {1, 3, 4, 1000}) {
        SCOPED_TRACE(stopAt);
        const fs::path target = folder / ("stop" + std::to_string(stopAt));
        int asked = 0;
        std::vector<std::string> notes;
        const std::string failure = failureOf([&] {
            // The stop callback counts its calls and asks to stop on call stopAt. With stopAt 3,
            // at most two entries can be written; 1000 never stops.
            transfer.unpack(*batch, bundle, RootFolder(target, true), notes, [&] { return ++asked >= stopAt; });
        });
        const std::size_t written = filesBelow(target).size();
        if (stopAt == 1000) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(written, batch->files.size());
        } else {
            EXPECT_NE(failure.find("Operation cancelled"), std::string::npos) << failure;
            // Every entry is preceded by an ask: none is written after the stop.
            EXPECT_LT(written, static_cast<std::size_t>(stopAt));
        }
        EXPECT_TRUE(sideFilesBelow(target).empty());
    }
    // Unpacking, even when stopped, leaves the downloaded bundle file in place.
    EXPECT_TRUE(fs::exists(bundle.file->path()));
}

}  // namespace
