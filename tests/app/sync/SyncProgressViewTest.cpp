/*
 * Tests feed a shared SyncProgress through a ProgressAdapter into a SyncProgressView, then look up
 * the view's child widgets by object name to check them. Each test changes progress fields and
 * calls settle(), which waits for the view state's coalesced changed signal, before it reads
 * labels, visibility or the bar value. Across the tests they check the icon and rows shown for
 * each phase, counters and a bar built from whichever totals are known, plain-text errors, a
 * capped log that stays scrolled to the bottom and can be copied, and how few repaints a burst of
 * updates from a worker thread causes.
 */
#include "AppTestSupport.h"
#include "panels/sync/SyncProgressView.h"
#include "platform/ByteCount.h"
#include "runtime/ProgressAdapter.h"
#include "runtime/SyncLogModel.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

#include <thread>

namespace qvrn {
namespace {

using test::waitUntil;
using Phase = SyncProgress::Phase;

class SyncProgressViewTest : public ::testing::Test {
protected:
    // Gives the view a fixed size before any test lays it out or shows it.
    SyncProgressViewTest() { view.resize(500, 400); }

    // Uses isHidden rather than isVisible, so it reflects what the view chose to hide even when
    // the view itself was never shown; a missing child counts as not shown.
    bool shows(const char* name) const {
        auto* widget = view.findChild<QWidget*>(QString::fromLatin1(name));
        return widget != nullptr && !widget->isHidden();
    }
    // Assumes a QLabel with this name exists.
    QString text(const char* name) const { return view.findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    // Waits for the coalesced repaint that shows the progress's current values.
    void settle() {
        // The spy is attached before waiting, so a changed signal still pending from earlier
        // setters is caught. If none arrives within 1000 ms the assertion fails and returns from
        // settle only, and the test's later checks still run.
        QSignalSpy spy(&view.state(), &SyncProgressState::changed);
        ASSERT_TRUE(spy.wait(1000));
    }

    // Members are built in declaration order, so the progress exists before the adapter wraps it
    // and the adapter exists before the view uses it.
    std::shared_ptr<SyncProgress> progress = std::make_shared<SyncProgress>();
    ProgressAdapter adapter{progress};
    SyncProgressView view{adapter};
};

TEST_F(SyncProgressViewTest, EachPhaseHasItsIconTextAndRows) {
    struct Case {
        Phase phase;
        const char* text;
        bool spinner;
        bool activeRows;
    };
    const std::vector<Case> cases = {
        {Phase::connecting, "Connecting...", true, true},
        {Phase::exportingDatabase, "Exporting database...", true, true},
        {Phase::importingDatabase, "Importing database...", true, true},
        {Phase::rewritingURLs, "Rewriting URLs...", true, true},
        {Phase::buildingManifest, "Building file manifest...", true, true},
        {Phase::syncingFiles, "Syncing files...", true, true},
        {Phase::verifyingFiles, "Verifying files...", true, true},
        {Phase::complete, "Complete", false, false},
        {Phase::failed, "Failed", false, false},
    };
    // A current file and a byte total are set up front so the rows that depend on them have data,
    // and only the phase decides whether they show.
    progress->setCurrentFile("uploads/a.jpg");
    progress->setTotalBytes(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        progress->setPhase(c.phase);
        settle();
        EXPECT_EQ(text("phaseText"), c.text);
        EXPECT_EQ(shows("phaseSpinner"), c.spinner);
        // The spinner and the static icon are expected never to be visible together.
        EXPECT_EQ(shows("phaseIcon"), !c.spinner);
        EXPECT_EQ(shows("progressBar"), c.activeRows);
        EXPECT_EQ(shows("currentFile"), c.activeRows);
        EXPECT_EQ(shows("byteCounter"), c.activeRows);
    }
    // phaseIcon is checked directly for idle too, a phase the table above does not render.
    EXPECT_EQ(SyncProgressState::phaseIcon(Phase::idle), SyncProgressState::PhaseIcon::idle);
    EXPECT_EQ(SyncProgressState::phaseIcon(Phase::complete), SyncProgressState::PhaseIcon::complete);
    EXPECT_EQ(SyncProgressState::phaseIcon(Phase::failed), SyncProgressState::PhaseIcon::failed);
}

TEST_F(SyncProgressViewTest, CountersAndTheBarFollowTheTotalsThatAreKnown) {
    progress->setPhase(Phase::syncingFiles);
    settle();
    // With no file or byte total known yet, the counters and the current-file row stay hidden.
    EXPECT_FALSE(shows("fileCounter"));
    EXPECT_FALSE(shows("byteCounter"));
    EXPECT_FALSE(shows("currentFile"));
    EXPECT_EQ(view.findChild<QProgressBar*>()->value(), 0);

    progress->setTotalFiles(1);
    settle();
    EXPECT_EQ(text("fileCounter"), "0/1 files");

    progress->setTotalFiles(12);
    progress->setProcessedFiles(3);
    settle();
    EXPECT_EQ(text("fileCounter"), "3/12 files");
    // With only file totals, the bar runs 0 to 1000 on files: 3 of 12 is 0.25, which gives 250.
    EXPECT_EQ(view.findChild<QProgressBar*>()->value(), 250);  // files while no byte total is known

    progress->setTotalBytes(4'000'000);
    progress->setTransferredBytes(1'000'000);
    progress->setCurrentFile("uploads/2024/01/" + std::string(200, 'x') + ".jpg");
    settle();
    // Once a byte total exists, the bar follows bytes: 1,000,000 of 4,000,000 is also 0.25, or
    // 250.
    EXPECT_EQ(text("byteCounter").toStdString(), formatByteCount(1'000'000) + " / " + formatByteCount(4'000'000));
    EXPECT_EQ(view.findChild<QProgressBar*>()->value(), 250);
    EXPECT_TRUE(shows("currentFile"));
    // The tooltip keeps the full path: 16 characters of prefix, 200 x's and ".jpg" give 220.
    EXPECT_EQ(view.findChild<QLabel*>("currentFile")->toolTip().size(), 16 + 200 + 4);

    progress->setTransferredBytes(9'000'000);  // past the total: a full bar, not an overflow
    settle();
    EXPECT_EQ(view.findChild<QProgressBar*>()->value(), 1000);

    progress->setPhase(Phase::complete);
    settle();
    // The file counter stays visible after completion, while the bar is hidden.
    EXPECT_EQ(text("fileCounter"), "3/12 files");
    EXPECT_FALSE(shows("progressBar"));
}

TEST_F(SyncProgressViewTest, AFailureShowsItsErrorAsPlainText) {
    progress->setPhase(Phase::syncingFiles);
    progress->setCurrentFile("themes/x.php");
    progress->setTotalBytes(10);
    // The phase moves to failed after active-phase data was set, so the checks below show that
    // failure hides those rows.
    progress->setPhase(Phase::failed);
    progress->setError("Server error (500): <b>boom</b>");
    progress->log("ERROR: Server error (500): <b>boom</b>");
    settle();
    auto* error = view.findChild<QLabel*>("errorText");
    EXPECT_EQ(error->text(), "Server error (500): <b>boom</b>");
    // PlainText makes the markup in the server message show literally instead of being rendered.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_FALSE(shows("progressBar"));
    EXPECT_FALSE(shows("currentFile"));
    EXPECT_FALSE(shows("byteCounter"));
    // isVisibleTo is used because the view is never shown here; the logged line is what makes the
    // toggle available.
    EXPECT_TRUE(view.findChild<QToolButton*>("logToggle")->isVisibleTo(&view));
}

TEST_F(SyncProgressViewTest, TheLogStartsCollapsedAndFollowsTheNewestLinePastTheCap) {
    // Shown so that isVisible and the scroll geometry below are meaningful.
    view.show();
    progress->setPhase(Phase::syncingFiles);
    settle();
    EXPECT_FALSE(view.findChild<QToolButton*>("logToggle")->isVisible());

    progress->log("first");
    settle();
    auto* list = view.findChild<QListView*>("logList");
    EXPECT_TRUE(view.findChild<QToolButton*>("logToggle")->isVisible());
    EXPECT_FALSE(view.isLogExpanded());
    EXPECT_FALSE(list->isVisible());

    view.setLogExpanded(true);
    for (int i = 0; i < 600; ++i) progress->log("line " + std::to_string(i));
    // Log lines reach the list asynchronously; 600 lines are trimmed to the newest 500 rows.
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 500; }));
    // At the bottom means the scroll bar is at its maximum and the last row ends inside the
    // viewport.
    const auto atBottom = [&] {
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
        return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum() &&
               list->visualRect(last).bottom() <= list->viewport()->height();
    };
    ASSERT_TRUE(waitUntil(atBottom));

    // Scrolls away first, so the check shows that a new line pulls the list back to the bottom.
    list->scrollToTop();
    progress->log("after the cap");
    ASSERT_TRUE(waitUntil([&] {
        // Row 499 is the last of the 500 kept rows.
        const QModelIndex last = list->model()->index(499, 0);
        return last.data().toString().endsWith("after the cap") && atBottom();
    }));
    EXPECT_LE(list->height(), 150);

    // Lines can be selected and copied as text.
    list->selectionModel()->select(QItemSelection(list->model()->index(498, 0), list->model()->index(499, 0)),
                                   QItemSelectionModel::Select);
    list->setFocus();
    // The list's first action copies the selected rows, joined by newlines.
    list->actions().front()->trigger();
    const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n');
    ASSERT_EQ(copied.size(), 2);
    // endsWith allows for any text the model puts before each message.
    EXPECT_TRUE(copied[0].endsWith("line 599"));
    EXPECT_TRUE(copied[1].endsWith("after the cap"));
}

TEST_F(SyncProgressViewTest, ABurstFromAWorkerRepaintsAFewTimesOnly) {
    QSignalSpy repaints(&view.state(), &SyncProgressState::changed);
    // The worker holds its own copy of the shared pointer and reports 5000 file updates as fast as
    // it can.
    std::thread worker([progress = progress] {
        progress->setPhase(Phase::syncingFiles);
        progress->setTotalFiles(5000);
        for (int i = 1; i <= 5000; ++i) progress->setProcessedFiles(i);
    });
    // The GUI keeps running while the worker reports.
    const bool shown = waitUntil([&] { return view.findChild<QLabel*>("fileCounter")->text() == "5000/5000 files"; });
    worker.join();
    ASSERT_TRUE(shown);
    // Fewer than 50 changed signals for 5000 updates shows that the updates are coalesced.
    EXPECT_LT(repaints.count(), 50);
}

}  // namespace
}  // namespace qvrn
