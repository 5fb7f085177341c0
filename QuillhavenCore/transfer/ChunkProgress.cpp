/*
 * Batches the byte counts of one chunked file: chunkDone adds to a pending sum and passes it on
 * only once an interval has passed since the last report; fileDone adds whatever was never
 * reported.
 */
#include "transfer/ChunkProgress.h"

namespace qvrn {

ChunkProgress::ChunkProgress(const TransferProgress& progress, std::chrono::milliseconds interval)
    : progress_(progress), interval_(interval), lastReport_(std::chrono::steady_clock::now()) {}

void ChunkProgress::chunkDone(std::int64_t bytes) {
    pending_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport_ < interval_) return;
    progress_.addBytes(pending_);
    reported_ += pending_;
    pending_ = 0;
    lastReport_ = now;
}

// With fileSize 1000 and 600 reported, the file adds 400, which covers any bytes still pending.
void ChunkProgress::fileDone(std::int64_t fileSize) { progress_.advance(1, fileSize - reported_); }

}  // namespace qvrn
