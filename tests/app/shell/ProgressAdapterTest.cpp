/*
 * Tests ProgressAdapter, which watches a SyncProgress that worker threads write to and republishes
 * it on the GUI thread as a coalesced changed signal and a log list model. The model keeps only
 * the newest 500 lines, and a reset of the progress empties it. The second test destroys adapters
 * one after another while a worker keeps writing to the same progress.
 */
#include "AppTestSupport.h"
#include "runtime/ProgressAdapter.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <thread>

namespace qvrn {
namespace {

using test::waitUntil;

TEST(ProgressAdapter, CoalescesAWorkersChangesAndFollowsTheLog) {
    auto progress = std::make_shared<SyncProgress>();
    ProgressAdapter adapter(progress);
    // Fatal reporting makes any inconsistent model signal, such as one sent while old rows are
    // trimmed, fail the test at once.
    QAbstractItemModelTester tester(adapter.logModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&adapter, &ProgressAdapter::changed);

    std::thread worker([progress] {
        progress->setPhase(SyncProgress::Phase::syncingFiles);
        for (int i = 0; i < 1000; ++i) {
            progress->addTransferredBytes(1);
            progress->log("file " + std::to_string(i));
        }
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return adapter.logModel()->rowCount() == 500; }));
    // Thousands of changes, a handful of repaints.
    EXPECT_LE(changed.count(), 5);
    EXPECT_EQ(progress->transferredBytes(), 1000);
    EXPECT_TRUE(adapter.logModel()->index(0).data().toString().endsWith("] file 500"));
    EXPECT_TRUE(adapter.logModel()->index(499).data().toString().endsWith("] file 999"));

    progress->log("one more");
    ASSERT_TRUE(waitUntil([&] { return adapter.logModel()->index(499).data().toString().endsWith("] one more"); }));
    EXPECT_EQ(adapter.logModel()->rowCount(), 500);
    EXPECT_TRUE(adapter.logModel()->index(0).data().toString().endsWith("] file 501"));

    progress->reset();
    EXPECT_TRUE(waitUntil([&] { return adapter.logModel()->rowCount() == 0; }));
}

TEST(ProgressAdapter, AnAdapterDestroyedWhileAWorkerReportsIsSafe) {
    auto progress = std::make_shared<SyncProgress>();
    std::atomic<bool> stop{false};
    std::thread worker([progress, &stop] {
        while (!stop) progress->addProcessedFiles(1);
    });
    for (int i = 0; i < 20; ++i) {
        auto adapter = std::make_unique<ProgressAdapter>(progress);
        QTest::qWait(5);
    }
    stop = true;
    worker.join();
    QTest::qWait(60);
    // The test passes if the run ends without a crash once the updates queued by the worker have
    // had time to arrive.
    SUCCEED();
}

}  // namespace
}  // namespace qvrn
