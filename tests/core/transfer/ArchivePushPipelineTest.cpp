/*
 * Checks that ArchivePushPipeline, which prepares bundles ahead of uploading them, sends the same
 * archive uploads as a batch-by-batch ArchiveBatchTransfer::push. It compares them by content
 * type, digest and entries, in planned order, with the same progress lines and callbacks in index
 * order. A batch that cannot be prepared, or a server error, must stop the run with that error and
 * leave no temporary files. Cancelling must end every worker.
 */
#include "FileSyncFixture.h"

#include "sync/OperationCancelled.h"
#include "transfer/ArchiveBatchTransfer.h"
#include "transfer/ArchivePushPipeline.h"
#include "transfer/BundleError.h"
#include "transfer/FileBatchPlanner.h"

#include <chrono>
#include <thread>

using namespace qvrn;
using namespace qvrn::test;
using json = nlohmann::json;

namespace {

class ArchivePushPipelineTest : public FileSyncFixture {
protected:
    // Text files in several deflate batches and pictures in store batches.
    std::vector<FileBatch> plannedBatches() {
        for (int i = 0; i < 48; ++i) {
            writeLocal("uploads/t" + std::to_string(i) + ".css",
                       patterned(3000 + 97 * static_cast<std::size_t>(i), 'a'));
        }
        for (int i = 0; i < 6; ++i) writeLocal("uploads/p" + std::to_string(i) + ".jpg", patterned(9000, 'A'));
        std::vector<ManifestFile> files = LocalManifest::build(root, {"uploads"});
        return FileBatchPlanner::plan(files, 20000, 1000000).batches;
    }

    // Keeps content type, digest and entry list for each archive upload, so equal results mean
    // equal bundle bytes in the same order.
    json archiveUploads() const {
        json names = json::array();
        for (const auto& upload : server.receivedUploads()) {
            if (upload["kind"] == "archive")
                names.push_back({upload["content_type"], upload["sha256"], upload["entries"]});
        }
        return names;
    }

    std::vector<std::string> uploadLines() const { return messagesStartingWith("Uploading batch "); }
};

TEST_F(ArchivePushPipelineTest, SendsTheBundlesOfABatchByBatchPushInPlannedOrder) {
    const std::vector<FileBatch> batches = plannedBatches();
    ASSERT_GE(batches.size(), 6u);

    for (std::size_t i = 0; i < batches.size(); ++i) transfer.push(batches[i], i, batches.size(), root);
    const json oneByOne = archiveUploads();
    const std::vector<std::string> oneByOneLines = uploadLines();
    ASSERT_EQ(oneByOne.size(), batches.size());
    // Clearing the server means the pipeline run's uploads are compared alone.
    server.reset();
    progress.reset();

    std::vector<std::size_t> uploaded;
    ArchivePushPipeline(transfer, client, {4, 3}).run(batches, root, [&](std::size_t i) { uploaded.push_back(i); });

    EXPECT_EQ(archiveUploads(), oneByOne);  // same bytes (by digest), same order
    EXPECT_EQ(uploadLines(), oneByOneLines);
    ASSERT_EQ(uploaded.size(), batches.size());
    for (std::size_t i = 0; i < uploaded.size(); ++i) EXPECT_EQ(uploaded[i], i);
    EXPECT_TRUE(leftoverTransferFiles().empty());
}

TEST_F(ArchivePushPipelineTest, AFailingBatchStopsTheRestWithItsErrorAndLeavesNothing) {
    std::vector<FileBatch> batches = plannedBatches();
    ASSERT_GE(batches.size(), 6u);
    // A file gone since the walk: its batch cannot be prepared.
    std::filesystem::remove(root / batches[2].files.front().path);

    std::size_t uploaded = 0;
    try {
        ArchivePushPipeline(transfer, client, {4, 4}).run(batches, root, [&](std::size_t) { ++uploaded; });
        FAIL() << "the push went through";
    } catch (const std::system_error& error) {
        // The error must carry ENOENT and name the missing file's path.
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find(batches[2].files.front().path), std::string::npos) << error.what();
    }
    // Exactly batches 0 and 1 are uploaded: batches prepared ahead are not sent after batch 2
    // fails.
    EXPECT_EQ(uploaded, 2u);
    EXPECT_EQ(archiveUploads().size(), 2u);
    EXPECT_EQ(uploadLines().size(), 2u);
    EXPECT_TRUE(leftoverTransferFiles().empty());

    server.reset();
    // A 500 on the first archive upload must end the run with SyncError, with no further upload
    // sent and no temporary file left.
    server.injectFault("/files/archive", fault::status(500, "no"), 1);
    EXPECT_THROW(ArchivePushPipeline(transfer, client, {4, 4}).run(plannedBatches(), root, [](std::size_t) {}),
                 SyncError);
    EXPECT_EQ(server.requestsTo("/files/archive").size(), 1u);
    EXPECT_TRUE(leftoverTransferFiles().empty());
}

TEST_F(ArchivePushPipelineTest, CancellingMidPushEndsEveryWorker) {
    const std::vector<FileBatch> batches = plannedBatches();
    // Every upload is held for three seconds, so the cancel lands while the first one is in
    // flight.
    server.injectFault("/files/archive", fault::delay(std::chrono::seconds(3)), -1);
    std::jthread canceller([this] {
        // Once the first upload is on its way.
        while (uploadLines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        client.cancel();
    });
    try {
        ArchivePushPipeline(transfer, client, {4, 4}).run(batches, root, [](std::size_t) {});
        FAIL() << "the push went through";
    } catch (const OperationCancelled& error) {
        EXPECT_STREQ(error.what(), "Operation cancelled");
    }
    // run() has joined its workers: nothing is left, and nothing more is sent.
    EXPECT_TRUE(leftoverTransferFiles().empty());
    // Only the upload already under way reached the server.
    EXPECT_LE(server.requestsTo("/files/archive").size(), 1u);
}

}  // namespace
