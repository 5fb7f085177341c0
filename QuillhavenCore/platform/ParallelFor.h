#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace qvrn {

// Calls `work(i)` for every i in [0, count) on up to `threads` threads (0: one per
// processor, at most `maxThreads`) and returns when all calls are done. Each index is
// handled once; `work` must not throw.
template <class Work>
void parallelFor(std::size_t count, unsigned threads, Work work, unsigned maxThreads = 8) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, maxThreads);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    if (threads <= 1) {
        run();
        return;
    }
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(run);
}

}  // namespace qvrn
