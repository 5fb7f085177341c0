/*
 * Checks runInPool, which runs a task on the shared work pool and hands its TaskResult to a
 * callback on the GUI thread, and MainThread::run, which hands work to the GUI thread. Delivery is
 * queued, so each test starts its tasks and then spins the event loop with waitUntil until the
 * callback's side effect shows. Together the tests cover the delivered value and the thread it
 * arrives on, and exceptions that keep their dynamic type. They also cover results dropped once
 * the context object is gone, a short task finishing while many long ones are held, and the order
 * of posts made from a worker thread without it waiting.
 */
#include "AppTestSupport.h"
#include "platform/MainThread.h"
#include "runtime/RunInPool.h"
#include "site/DockerError.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace qvrn {
namespace {

using test::waitUntil;

TEST(RunInPool, DeliversTheValueOnTheGuiThread) {
    QObject context;
    std::optional<int> value;
    QThread* deliveredOn = nullptr;
    runInPool(
        &context, [] { return 6 * 7; },
        [&](const TaskResult<int>& result) {
            ASSERT_TRUE(result.ok());
            value = result.value();
            deliveredOn = QThread::currentThread();
        });
    ASSERT_TRUE(waitUntil([&] { return value.has_value(); }));
    EXPECT_EQ(*value, 42);
    // The callback ran on the application's main thread, not on the pool thread that computed 6 *
    // 7.
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

TEST(RunInPool, CarriesTheExceptionWithItsType) {
    QObject context;
    std::optional<TaskError> error;
    runInPool(
        &context, [] { throw DockerError::dockerNotRunning(); },
        [&](const TaskResult<void>& result) { error = result.error(); });
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->message, DockerError::dockerNotRunning().what());
    // as<T>() recovers the thrown exception as its own type, so its case survives the trip between
    // threads; an unrelated type such as std::logic_error gives an empty optional.
    ASSERT_TRUE(error->as<DockerError>().has_value());
    EXPECT_EQ(error->as<DockerError>()->errorCase(), DockerError::Case::dockerNotRunning);
    EXPECT_FALSE(error->as<std::logic_error>().has_value());
}

TEST(RunInPool, DropsTheResultWhenTheContextIsGone) {
    auto context = std::make_unique<QObject>();
    test::Gate gate;
    std::atomic<bool> ran{false};
    bool delivered = false;
    runInPool(
        context.get(),
        [&gate, &ran] {
            gate.wait();
            ran = true;
        },
        [&](const TaskResult<void>&) { delivered = true; });
    // Waiting until the task sits in the gate makes sure the context is destroyed while the task
    // is mid-run, not before it starts.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    context.reset();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    QTest::qWait(50);  // let any stray delivery arrive before checking it did not
    EXPECT_FALSE(delivered);
}

TEST(RunInPool, ManyLongTasksDoNotStarveAShortOne) {
    QObject context;
    test::Gate gate;
    // All 24 of these tasks block in the gate; the short task below must still finish while every
    // one of them is held.
    for (int i = 0; i < 24; ++i)
        runInPool(
            &context, [&gate] { gate.wait(); }, [](const TaskResult<void>&) {});
    bool shortDone = false;
    runInPool(
        &context, [] {}, [&](const TaskResult<void>&) { shortDone = true; });
    EXPECT_TRUE(waitUntil([&] { return shortDone; }));
    gate.open();
    // Opening the gate frees the held tasks; waiting for no active threads keeps them from
    // outliving the gate and context on this stack.
    EXPECT_TRUE(waitUntil([&] { return workPool().activeThreadCount() == 0; }));
}

// The GUI dispatcher: inline on the GUI thread, queued in order from workers, and a worker
// never waits for the GUI.
TEST(GuiDispatcher, InlineOnTheGuiThreadAndQueuedInOrderFromWorkers) {
    bool ranInline = false;
    MainThread::run([&] { ranInline = true; });
    EXPECT_TRUE(ranInline);

    std::vector<int> order;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) MainThread::run([&order, i] { order.push_back(i); });
        workerDone = true;  // got here without the GUI thread running anything
    });
    worker.join();
    EXPECT_TRUE(workerDone);
    // The worker has already made all 100 posts, yet none has run: a post from another thread
    // queues for the GUI event loop instead of running or waiting there.
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(waitUntil([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace qvrn
