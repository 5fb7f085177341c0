#include "transfer/OrderedWorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

using namespace qvrn;

namespace {

struct Item {
    std::size_t index = 0;
    int worked = 0;  // times `work` ran on this item
};

}  // namespace

TEST(OrderedWorkQueue, WorksEachItemOnceWhileItemsArriveAndKeepsTheirOrder) {
    for (unsigned threads : {0u, 1u, 3u, 16u}) {
        std::atomic<std::size_t> calls{0};
        OrderedWorkQueue<Item> queue(threads, [&](Item& item) {
            ++item.worked;
            ++calls;
        });
        for (std::size_t i = 0; i < 5000; ++i) ASSERT_TRUE(queue.add({i, 0}));
        const auto items = queue.finish();
        ASSERT_EQ(items.size(), 5000u) << threads;
        for (std::size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(items[i].index, i) << threads;
            ASSERT_EQ(items[i].worked, 1) << threads << " item " << i;
        }
        EXPECT_EQ(calls.load(), 5000u);
    }
    OrderedWorkQueue<Item> empty(4, [](Item&) {});
    EXPECT_TRUE(empty.finish().empty());
}

TEST(OrderedWorkQueue, AWorkersExceptionStopsTheProducerAndReachesTheCaller) {
    // A worker's exception must end the operation, not the program, and the producer
    // (the walk of a large tree) must learn of it instead of going on to the end.
    for (unsigned threads : {1u, 4u}) {
        OrderedWorkQueue<Item> queue(threads, [](Item& item) {
            if (item.index == 5) throw std::runtime_error("cannot hash item 5");
        });
        bool refused = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (std::size_t i = 0; !refused && std::chrono::steady_clock::now() < deadline; ++i) {
            refused = !queue.add({i, 0});
        }
        EXPECT_TRUE(refused) << threads;
        try {
            queue.finish();
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "cannot hash item 5");
        }
    }
}

TEST(OrderedWorkQueue, DroppedWithoutFinishStopsAndJoinsItsWorkers) {
    // The producer failed: its exception unwinds past the queue, which must neither hang
    // nor leave a worker running on freed items.
    std::atomic<std::size_t> calls{0};
    {
        OrderedWorkQueue<Item> queue(4, [&](Item&) { ++calls; });
        for (std::size_t i = 0; i < 10000; ++i) queue.add({i, 0});
    }
    const std::size_t after = calls.load();
    EXPECT_LE(after, 10000u);
    EXPECT_EQ(calls.load(), after);
}
