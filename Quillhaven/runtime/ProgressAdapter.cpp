#include "runtime/ProgressAdapter.h"

namespace qvrn {

ProgressAdapter::ProgressAdapter(std::shared_ptr<SyncProgress> progress, QObject* parent)
    : QObject(parent), progress_(std::move(progress)) {
    timer_.setSingleShot(true);
    timer_.setInterval(repaintIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &ProgressAdapter::flush);
    logModel_.follow(*progress_);
    subscription_ =
        progress_->subscribe([post = guard_.poster(), this](SyncProgress::Field) { post([this] { schedule(); }); });
}

void ProgressAdapter::schedule() {
    if (!timer_.isActive()) timer_.start();
}

void ProgressAdapter::flush() {
    logModel_.follow(*progress_);
    emit changed();
}

}  // namespace qvrn
