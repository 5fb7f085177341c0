#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qvrn {

// Calls `work(i)` for every i in [0, count) on up to `threads` threads (0: one per
// processor, at most `maxThreads`) and returns when all calls are done. Each index is
// handled at most once. The first exception a call throws stops the handing out of
// further indices and is rethrown here once every thread has ended: an exception must
// end the operation, never escape a thread and end the program.
template <class Work>
void parallelFor(std::size_t count, unsigned threads, Work work, unsigned maxThreads = 8) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, maxThreads);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto run = [&]() noexcept {
        try {
            for (std::size_t i = next++; i < count; i = next++) work(i);
        } catch (...) {
            next = count;
            const std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        try {
            for (unsigned i = 0; i < threads; ++i) pool.emplace_back(run);
        } catch (...) {
            // Threads that could not start leave their share to those that did.
            if (pool.empty()) run();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qvrn
