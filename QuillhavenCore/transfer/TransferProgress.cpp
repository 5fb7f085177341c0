#include "transfer/TransferProgress.h"

#include "platform/MainThread.h"

namespace qvrn {

void TransferProgress::log(const std::string& message) const {
    MainThread::run([&] { progress_.log(message); });
}

void TransferProgress::setPhase(SyncProgress::Phase phase) const {
    MainThread::run([&] { progress_.setPhase(phase); });
}

void TransferProgress::setCurrentFile(const std::string& text) const {
    MainThread::run([&] { progress_.setCurrentFile(text); });
}

void TransferProgress::startPlan(std::int64_t totalFiles, std::int64_t totalBytes) const {
    MainThread::run([&] {
        progress_.setTotalFiles(totalFiles);
        progress_.setProcessedFiles(0);
        progress_.setTotalBytes(totalBytes);
        progress_.setTransferredBytes(0);
        progress_.setPhase(SyncProgress::Phase::syncingFiles);
    });
}

void TransferProgress::advance(std::int64_t files, std::int64_t bytes) const {
    MainThread::run([&] {
        progress_.addProcessedFiles(files);
        progress_.addTransferredBytes(bytes);
    });
}

}  // namespace qvrn
