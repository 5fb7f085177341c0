#include "platform/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace qvrn;

TEST(ParallelFor, HandlesEachIndexOnceOnAnyNumberOfThreads) {
    for (unsigned threads : {0u, 1u, 3u, 8u}) {
        std::vector<std::atomic<int>> seen(1000);
        parallelFor(seen.size(), threads, [&](std::size_t i) { ++seen[i]; });
        for (const auto& count : seen) EXPECT_EQ(count.load(), 1) << threads;
    }
}

// Sets its flag when the thread that owns it ends.
struct ThreadEnd {
    std::atomic<bool>* ended = nullptr;
    ~ThreadEnd() {
        if (ended == nullptr) return;
        *ended = true;
        ended->notify_all();
    }
};
thread_local ThreadEnd threadEnd;

TEST(ParallelFor, AnExceptionInAWorkerReachesTheCallerAndStopsTheRest) {
    // Thrown on a worker thread it ended the whole program.
    constexpr std::size_t count = 100'000;
    const auto failing = [](std::size_t i) {
        if (i == 10) throw std::runtime_error("cannot hash");
    };
    std::atomic<std::size_t> calls{0};
    EXPECT_THROW(parallelFor(count, 1,
                             [&](std::size_t i) {
                                 ++calls;
                                 failing(i);
                             }),
                 std::runtime_error);
    EXPECT_EQ(calls.load(), 11u);

    // On several threads, a call that begins after the throw waits until the throwing
    // thread has ended, by which time no index is handed out any more: each other thread
    // may finish the one index it already took, and nothing after it.
    constexpr unsigned threads = 4;
    std::atomic<bool> thrown{false};
    std::atomic<bool> throwerEnded{false};
    std::atomic<std::size_t> callsAfterThrow{0};
    EXPECT_THROW(parallelFor(count, threads,
                             [&](std::size_t i) {
                                 if (thrown) {
                                     ++callsAfterThrow;
                                     throwerEnded.wait(false);
                                 }
                                 if (i != 10) return;
                                 threadEnd.ended = &throwerEnded;
                                 thrown = true;
                                 failing(i);
                             }),
                 std::runtime_error);
    EXPECT_LT(callsAfterThrow.load(), threads);
}
