#pragma once

#include "transfer/TransferProgress.h"

#include <chrono>
#include <cstdint>

namespace qvrn {

// The byte counter of one file that moves in chunks: its bytes are counted as they go, at
// most once per interval (a 150 MB file takes many seconds; a change per chunk would only
// flood the view), and the file's end counts it as processed with whatever is left.
class ChunkProgress {
public:
    ChunkProgress(const TransferProgress& progress, std::chrono::milliseconds interval);

    void chunkDone(std::int64_t bytes);
    // The file is done (or given up): one processed file, its size in bytes in all.
    void fileDone(std::int64_t fileSize);

private:
    const TransferProgress& progress_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point lastReport_;
    std::int64_t pending_ = 0;
    std::int64_t reported_ = 0;
};

}  // namespace qvrn
