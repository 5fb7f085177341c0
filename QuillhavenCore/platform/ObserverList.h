/*
 * Subscription holds a cancel function and runs it once, on reset, on destruction or when another
 * is move-assigned over it. ObserverList keeps its callbacks in shared state, and each
 * Subscription it hands out reaches that state only through a weak pointer. If the list is
 * destroyed first, later cancels therefore do nothing.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qvrn {

// Keeps an observer registered while it lives; dropping it unsubscribes.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset() {
        // The function is moved out before it is called, so a second reset, or one made from
        // inside the cancel, finds nothing to run.
        if (cancel_) std::exchange(cancel_, {})();
    }

private:
    std::function<void()> cancel_;
};

// A thread-safe list of callbacks. notify() calls a snapshot of the list outside the
// lock, so an observer may subscribe or unsubscribe from inside its callback.
template <class... Args>
class ObserverList {
public:
    using Callback = std::function<void(Args...)>;

    ObserverList() : shared_(std::make_shared<Shared>()) {}

    [[nodiscard]] Subscription subscribe(Callback callback) {
        auto entry = std::make_shared<Callback>(std::move(callback));
        {
            std::lock_guard lock(shared_->mutex);
            shared_->entries.push_back(entry);
        }
        std::weak_ptr<Shared> weak = shared_;
        // The raw pointer only identifies the entry to erase; the shared_ptr itself stays with the
        // list.
        return Subscription([weak, raw = entry.get()] {
            if (auto shared = weak.lock()) {
                std::lock_guard lock(shared->mutex);
                std::erase_if(shared->entries, [raw](const auto& e) { return e.get() == raw; });
            }
        });
    }

    void notify(Args... args) const {
        std::vector<std::shared_ptr<Callback>> snapshot;
        {
            std::lock_guard lock(shared_->mutex);
            // The snapshot's shared pointers keep each callback alive through the loop, so one
            // cancelled during notify may still be called in that same round; subscribers added
            // meanwhile wait for the next notify.
            snapshot = shared_->entries;
        }
        for (const auto& callback : snapshot) (*callback)(args...);
    }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::shared_ptr<Callback>> entries;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace qvrn
