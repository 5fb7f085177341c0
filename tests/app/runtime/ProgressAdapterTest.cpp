/*
 * Checks how ProgressAdapter carries a SyncProgress, updated on a worker thread, to the GUI
 * thread. Thousands of worker changes are coalesced into a few changed signals and a few queued
 * calls. The log model keeps only the newest 500 lines and drops the oldest as new ones arrive.
 * The last test destroys adapters while a worker keeps reporting.
 */
#include "AppTestSupport.h"
#include "runtime/ProgressAdapter.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <thread>

namespace qvrn {
namespace {

using test::waitUntil;

TEST(ProgressAdapter, CoalescesAWorkersChangesAndFollowsTheLog) {
    auto progress = std::make_shared<SyncProgress>();
    ProgressAdapter adapter(progress);
    // Fatal mode aborts on any inconsistent model change, for example while rows are dropped from
    // the front.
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
    // 1000 lines with a 500-row cap keep "file 500" to "file 999". Rows carry a prefix ending in
    // "]", hence the endsWith checks.
    ASSERT_TRUE(waitUntil([&] { return adapter.logModel()->rowCount() == 500; }));
    // Thousands of changes, a handful of repaints.
    EXPECT_LE(changed.count(), 5);
    EXPECT_EQ(progress->transferredBytes(), 1000);
    EXPECT_TRUE(adapter.logModel()->index(0).data().toString().endsWith("] file 500"));
    EXPECT_TRUE(adapter.logModel()->index(499).data().toString().endsWith("] file 999"));

    progress->log("one more");
    ASSERT_TRUE(waitUntil([&] { return adapter.logModel()->index(499).data().toString().endsWith("] one more"); }));
    EXPECT_EQ(adapter.logModel()->rowCount(), 500);
    // One more line pushes out the oldest row, so row 0 moves from "file 500" to "file 501".
    EXPECT_TRUE(adapter.logModel()->index(0).data().toString().endsWith("] file 501"));

    progress->reset();
    EXPECT_TRUE(waitUntil([&] { return adapter.logModel()->rowCount() == 0; }));
}

// Counts the queued calls the GUI thread runs (the progress's announcements and the
// adapter's own wake-ups are such calls).
class QueuedCallCounter : public QObject {
public:
    QueuedCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~QueuedCallCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    // Sees every event the application delivers; MetaCall is the event Qt posts for a queued call.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count;
        return QObject::eventFilter(watched, event);
    }
};

TEST(ProgressAdapter, AWorkerReportingInATightLoopLeavesAtMostAFewQueuedCalls) {
    auto progress = std::make_shared<SyncProgress>();
    ProgressAdapter adapter(progress);
    QSignalSpy changed(&adapter, &ProgressAdapter::changed);
    // Lets anything still queued from earlier tests run before counting starts.
    QTest::qWait(1);  // nothing of earlier tests is left queued
    const QueuedCallCounter counter;

    // The GUI thread runs nothing while the worker reports: whatever it posts stays queued.
    std::thread worker([progress] {
        progress->setPhase(SyncProgress::Phase::syncingFiles);
        for (int i = 0; i < 100'000; ++i) {
            progress->addProcessedFiles(1);
            progress->setCurrentFile("file " + std::to_string(i));
            // Every tenth iteration logs, so the newest of the 500 kept lines is "file 99990".
            if (i % 10 == 0) progress->log("file " + std::to_string(i));
        }
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= 1; }));
    EXPECT_LE(counter.count, 2);  // one announcement, one wake-up of the adapter
    EXPECT_EQ(adapter.logModel()->rowCount(), 500);
    EXPECT_TRUE(adapter.logModel()->index(499).data().toString().endsWith("] file 99990"));
    EXPECT_EQ(progress->processedFiles(), 100'000);
}

// Twenty adapters, each living about 5 ms, are built and destroyed while the worker reports. The
// final wait lets any calls queued for the destroyed adapters run, and the test passes if nothing
// crashes.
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
    SUCCEED();
}

}  // namespace
}  // namespace qvrn
