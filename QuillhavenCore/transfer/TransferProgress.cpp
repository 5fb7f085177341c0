/*
 * Passes each change from the file engine to the SyncProgress it wraps, one call a change. The
 * exception is startPlan, which sets both totals and zeroes both counters before it switches the
 * phase to syncingFiles.
 */
#include "transfer/TransferProgress.h"

namespace qvrn {

void TransferProgress::log(const std::string& message) const { progress_.log(message); }

void TransferProgress::setPhase(SyncProgress::Phase phase) const { progress_.setPhase(phase); }

void TransferProgress::setCurrentFile(const std::string& text) const { progress_.setCurrentFile(text); }

void TransferProgress::startPlan(std::int64_t totalFiles, std::int64_t totalBytes) const {
    progress_.setTotalFiles(totalFiles);
    progress_.setProcessedFiles(0);
    progress_.setTotalBytes(totalBytes);
    progress_.setTransferredBytes(0);
    // The phase changes after the counters, so the new phase never shows beside the previous
    // plan's counts.
    progress_.setPhase(SyncProgress::Phase::syncingFiles);
}

void TransferProgress::addBytes(std::int64_t bytes) const { progress_.addTransferredBytes(bytes); }

void TransferProgress::advance(std::int64_t files, std::int64_t bytes) const {
    progress_.addProcessedFiles(files);
    // When addBytes already counted part of this file, `bytes` should be only the rest, or the
    // total is counted twice.
    progress_.addTransferredBytes(bytes);
}

}  // namespace qvrn
