#pragma once

#include "sync/SyncClient.h"
#include "transfer/ArchiveBatchTransfer.h"
#include "transfer/FileBatch.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace qvrn {

// A push of many batches with its work overlapped: worker threads write and compress the
// bundles of the next batches (each its own gzip stream at level 9, deflated on every
// core, so every bundle is byte for byte the one a batch-by-batch push makes) while this
// thread uploads the current one. Requests go in the planned order, one at a time, and at most `ahead`
// batches past the last one uploaded are prepared or waiting on disk.
//
// The first failure in planned order ends the push with that batch's own error; batches
// before it are uploaded, none after it is. A cancelled client ends the workers within
// one piece of work, and the push with OperationCancelled. Either way no temporary bundle
// is left.
class ArchivePushPipeline {
public:
    struct Options {
        // Workers; 0: two, since one bundle's compression already takes every core and a
        // second worker only needs to write the next bundle meanwhile.
        unsigned threads = 0;
        std::size_t ahead = 0;  // 0: threads + 1
    };

    ArchivePushPipeline(const ArchiveBatchTransfer& transfer, const SyncClient& client, Options options);

    // `uploaded(i)` runs on this thread after batch i went up. Throws what the failing
    // batch threw (BundleError, SyncError, CompressionError, std::system_error).
    void run(const std::vector<FileBatch>& batches, const std::filesystem::path& root,
             const std::function<void(std::size_t)>& uploaded);

private:
    const ArchiveBatchTransfer& transfer_;
    const SyncClient& client_;
    unsigned threads_;
    std::size_t ahead_;
};

}  // namespace qvrn
