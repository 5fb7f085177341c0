#pragma once

#include "sync/SyncClient.h"
#include "transfer/ArchiveBatchTransfer.h"
#include "transfer/FileBatch.h"
#include "transfer/RootFolder.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace qvrn {

// A pull of many batches with its work overlapped: this thread downloads the next batches
// while one worker inflates and extracts the earlier ones, in planned order. Requests go
// in the planned order, one at a time, and at most `ahead` downloaded bundles wait for the
// worker.
//
// The first failure in planned order ends the pull with that batch's own error; batches
// before it are extracted, none after it is (a later bundle may already have been asked
// for). A cancelled client ends the worker within one piece of work, and the pull with
// OperationCancelled. Either way no temporary bundle is left.
//
// This thread writes a batch's log lines of its extraction and reports it extracted when it
// takes the batch as done: before the next download if the extraction is over by then, at
// the latest once `ahead` later bundles have arrived. So those lines follow their own
// batch's announcement and may follow a few later ones too.
class ArchivePullPipeline {
public:
    struct Options {
        std::size_t ahead = 0;  // 0: 2
    };

    ArchivePullPipeline(const ArchiveBatchTransfer& transfer, const SyncClient& client, Options options);

    // `extracted(i)` runs on this thread, in planned order, once batch i is in place.
    // Throws what the failing batch threw (BundleError, SyncError, CompressionError,
    // std::system_error).
    void run(const std::vector<FileBatch>& batches, const RootFolder& root,
             const std::function<void(std::size_t)>& extracted);

private:
    const ArchiveBatchTransfer& transfer_;
    const SyncClient& client_;
    std::size_t ahead_;
};

}  // namespace qvrn
