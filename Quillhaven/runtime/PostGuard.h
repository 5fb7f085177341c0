#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace qvrn {

// Lets callbacks that run on any thread (core observers, notifications) post work to a
// QObject on its own thread without ever touching it after it is gone. The owner keeps the
// guard as its last member, so the guard detaches before anything else is torn down.
class PostGuard {
public:
    explicit PostGuard(QObject* target) : shared_(std::make_shared<Shared>()) { shared_->target = target; }
    ~PostGuard() {
        std::lock_guard lock(shared_->mutex);
        shared_->target = nullptr;
    }
    PostGuard(const PostGuard&) = delete;
    PostGuard& operator=(const PostGuard&) = delete;

    // A function that queues its argument to run on the target's thread while the target
    // lives, and drops it afterwards. Safe to copy to and call from any thread.
    std::function<void(std::function<void()>)> poster() const {
        return [shared = shared_](std::function<void()> work) {
            std::lock_guard lock(shared->mutex);
            // A queued call whose receiver is deleted before it runs is discarded by Qt.
            if (shared->target) QMetaObject::invokeMethod(shared->target, std::move(work), Qt::QueuedConnection);
        };
    }

private:
    struct Shared {
        std::mutex mutex;
        QObject* target = nullptr;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace qvrn
