#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qvrn {

// Work on items while they are still being found: one producer adds items, `threads`
// workers (0: one per processor, at most 8) call `work` on each as soon as it is there,
// in the order added, and finish() hands the items back in that order. Items live in a
// deque, so a worker keeps its item while the producer adds more; the queue holds the
// items themselves and nothing else.
//
// The first exception `work` throws stops the handing out of further items, makes add()
// return false (the producer should stop) and is rethrown by finish() once every worker
// has ended: a failure ends the operation, never a thread or the program. Destroying the
// queue before finish() (the producer failed) stops and joins the workers.
template <class Item>
class OrderedWorkQueue {
public:
    OrderedWorkQueue(unsigned threads, std::function<void(Item&)> work) : work_(std::move(work)) {
        if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        workers_.reserve(threads);
        try {
            for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { serve(); });
        } catch (...) {
            // Threads that could not start leave their share to those that did, or to
            // finish() when none did.
        }
    }

    ~OrderedWorkQueue() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        workers_.clear();
    }

    OrderedWorkQueue(const OrderedWorkQueue&) = delete;
    OrderedWorkQueue& operator=(const OrderedWorkQueue&) = delete;

    // False once a worker has failed: the item is dropped and the producer should stop.
    bool add(Item item) {
        {
            const std::lock_guard lock(mutex_);
            if (stopped_) return false;
            items_.push_back(std::move(item));
            if (idle_ == 0) return true;
        }
        changed_.notify_one();
        return true;
    }

    // Waits until every item has been worked on (doing the work here when no worker could
    // be started) and returns them in the order added; rethrows a worker's exception.
    std::deque<Item> finish() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        if (workers_.empty()) serve();
        workers_.clear();
        if (failure_) std::rethrow_exception(failure_);
        return std::move(items_);
    }

private:
    void serve() noexcept {
        for (;;) {
            Item* item = nullptr;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                changed_.wait(lock, [this] { return stopped_ || next_ < items_.size() || closed_; });
                --idle_;
                if (stopped_ || next_ == items_.size()) return;
                item = &items_[next_++];
            }
            try {
                work_(*item);
            } catch (...) {
                {
                    const std::lock_guard lock(mutex_);
                    if (!failure_) failure_ = std::current_exception();
                    stopped_ = true;
                }
                changed_.notify_all();
                return;
            }
        }
    }

    std::function<void(Item&)> work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::size_t next_ = 0;  // the first item not yet handed to a worker
    std::size_t idle_ = 0;  // workers waiting for an item
    bool closed_ = false;  // no more items will come
    bool stopped_ = false;  // a worker failed, or the queue is going away
    std::exception_ptr failure_;
    std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace qvrn
