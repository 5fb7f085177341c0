#include "runtime/ProgressAdapter.h"

#include <atomic>
#include <memory>

namespace qvrn {

ProgressAdapter::ProgressAdapter(std::shared_ptr<SyncProgress> progress, QObject* parent)
    : QObject(parent), progress_(std::move(progress)) {
    timer_.setSingleShot(true);
    timer_.setInterval(repaintIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &ProgressAdapter::flush);
    logModel_.follow(*progress_);
    // The progress announces at most one batch of changes at a time; this keeps at most one
    // wake-up of its own queued too, whichever thread the announcement runs on.
    subscription_ = progress_->subscribe(
        [post = guard_.poster(), this, queued = std::make_shared<std::atomic<bool>>(false)](SyncProgress::Field) {
            if (queued->exchange(true)) return;
            post([this, queued] {
                queued->store(false);
                schedule();
            });
        });
}

void ProgressAdapter::schedule() {
    if (!timer_.isActive()) timer_.start();
}

void ProgressAdapter::flush() {
    logModel_.follow(*progress_);
    emit changed();
}

}  // namespace qvrn
