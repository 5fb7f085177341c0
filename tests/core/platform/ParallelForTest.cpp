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

TEST(ParallelFor, AnExceptionInAWorkerReachesTheCallerAndStopsTheRest) {
    // Thrown on a worker thread it ended the whole program.
    for (unsigned threads : {1u, 4u}) {
        std::atomic<std::size_t> calls{0};
        EXPECT_THROW(parallelFor(100'000, threads,
                                 [&](std::size_t i) {
                                     ++calls;
                                     if (i == 10) throw std::runtime_error("cannot hash");
                                 }),
                     std::runtime_error);
        EXPECT_LT(calls.load(), 100'000u);
    }
}
