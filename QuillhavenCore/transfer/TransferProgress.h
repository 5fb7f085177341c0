#pragma once

#include "sync/SyncProgress.h"

#include <cstdint>
#include <string>

namespace qvrn {

// What the file engine changes in a SyncProgress, in the engine's own terms. The progress
// makes each change on the main thread itself and waits for it, so lines keep their order.
class TransferProgress {
public:
    explicit TransferProgress(SyncProgress& progress) : progress_(progress) {}

    void log(const std::string& message) const;
    void setPhase(SyncProgress::Phase phase) const;
    void setCurrentFile(const std::string& text) const;
    // Counters of a new plan: totals set, processed and transferred back to 0.
    void startPlan(std::int64_t totalFiles, std::int64_t totalBytes) const;
    void advance(std::int64_t files, std::int64_t bytes) const;
    // Bytes of a file still under way; its advance() later counts only the rest.
    void addBytes(std::int64_t bytes) const;

private:
    SyncProgress& progress_;
};

}  // namespace qvrn
