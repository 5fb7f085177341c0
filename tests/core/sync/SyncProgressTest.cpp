/*
 * Tests SyncProgress, the observable state of a running sync: its phase, byte and file counters,
 * current file, error, and a log capped at 500 timestamped lines. Setters notify subscribers only
 * when a value changes, naming the changed field. Announcements go through MainThread's
 * dispatcher, which the tests replace with a real loop thread or a plain queue. While one
 * announcement waits on the dispatcher, further changes join it instead of queuing another, and
 * announcements still pending after the progress is destroyed run without effect. logWindow
 * numbers lines across trims and resets, so a reader can fetch only what is new.
 */
#include "sync/SyncProgress.h"

#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvrn {
namespace {

using Field = SyncProgress::Field;
using Phase = SyncProgress::Phase;

// Today at the given local wall-clock time.
TimePoint localTime(int hour, int minute, int second) {
    // Builds a time point for today's date with the given clock fields. A tm_isdst of -1 lets
    // mktime decide on daylight saving, so the formatted log time matches on any day.
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

class Recorder {
public:
    // The subscription is held as a member, so notifications stop when the Recorder is destroyed.
    explicit Recorder(SyncProgress& progress)
        : subscription_(progress.subscribe([this](Field field) { fields.push_back(field); })) {}
    std::vector<Field> fields;

private:
    Subscription subscription_;
};

TEST(SyncProgressTest, LogKeepsTheNewest500Lines) {
    SyncProgress progress;
    for (int i = 1; i <= 501; ++i) progress.log("line " + std::to_string(i));
    const auto logs = progress.logs();
    ASSERT_EQ(logs.size(), 500u);
    EXPECT_TRUE(logs.front().ends_with("] line 2"));
    EXPECT_TRUE(logs.back().ends_with("] line 501"));
}

TEST(SyncProgressTest, LogLineIsTheLocalTimeInBracketsAndTheMessage) {
    // The injected clock makes the time prefix predictable.
    SyncProgress progress([] { return localTime(14, 5, 9); });
    progress.log("Exporting remote database...");
    EXPECT_EQ(progress.logs(), std::vector<std::string>{"[14:05:09] Exporting remote database..."});
}

TEST(SyncProgressTest, FractionCompleted) {
    struct Case {
        std::int64_t totalBytes, transferredBytes, totalFiles, processedFiles;
        double expected;
    };
    // With a byte total the fraction is transferred bytes over total bytes, otherwise processed
    // files over total files, otherwise 0. There is no clamping: 150 of 100 bytes gives 1.5, and
    // -1 of 2 files gives -0.5. Example: 50 of 200 bytes gives 0.25, whatever the file counts say.
    for (const Case& c : {Case{0, 0, 4, 1, 0.25}, Case{200, 50, 10, 9, 0.25}, Case{0, 0, 0, 0, 0.0},
                          Case{100, 150, 0, 0, 1.5}, Case{0, 0, 2, -1, -0.5}, Case{0, 7, 0, 3, 0.0}}) {
        SyncProgress progress;
        progress.setTotalBytes(c.totalBytes);
        progress.setTransferredBytes(c.transferredBytes);
        progress.setTotalFiles(c.totalFiles);
        progress.setProcessedFiles(c.processedFiles);
        EXPECT_DOUBLE_EQ(progress.fractionCompleted(), c.expected)
            << c.totalBytes << " " << c.transferredBytes << " " << c.totalFiles << " " << c.processedFiles;
    }
}

TEST(SyncProgressTest, PhasesTextsAndActivity) {
    const std::vector<std::pair<Phase, std::string>> texts = {
        {Phase::idle, "Idle"},
        {Phase::connecting, "Connecting..."},
        {Phase::exportingDatabase, "Exporting database..."},
        {Phase::importingDatabase, "Importing database..."},
        {Phase::rewritingURLs, "Rewriting URLs..."},
        {Phase::buildingManifest, "Building file manifest..."},
        {Phase::syncingFiles, "Syncing files..."},
        {Phase::verifyingFiles, "Verifying files..."},
        {Phase::complete, "Complete"},
        {Phase::failed, "Failed"},
    };
    // Fails if a phase exists without an entry in this table.
    ASSERT_EQ(texts.size(), allSyncPhases.size());
    SyncProgress progress;
    for (const auto& [phase, text] : texts) {
        EXPECT_EQ(toString(phase), text);
        progress.setPhase(phase);
        // Active means any phase except idle, complete and failed.
        const bool active = phase != Phase::idle && phase != Phase::complete && phase != Phase::failed;
        EXPECT_EQ(progress.isActive(), active) << text;
    }
}

TEST(SyncProgressTest, OnlyChangesNotify) {
    SyncProgress progress;
    Recorder recorder(progress);
    // Setting each field to its initial value is silent.
    progress.setPhase(Phase::idle);
    progress.setTotalBytes(0);
    progress.setCurrentFile("");
    progress.setError(std::nullopt);
    EXPECT_TRUE(recorder.fields.empty());

    progress.setPhase(Phase::syncingFiles);
    // The repeated phase is silent, so phase appears only once below.
    progress.setPhase(Phase::syncingFiles);
    progress.setCurrentFile("uploads/a.jpg");
    progress.setError(std::string("Push failed"));
    progress.addTransferredBytes(0);
    progress.addProcessedFiles(2);
    progress.log("x");
    // Notifications follow the order of the calls.
    EXPECT_EQ(recorder.fields, (std::vector<Field>{Field::phase, Field::currentFile, Field::error,
                                                   Field::transferredBytes, Field::processedFiles, Field::logs}));
    EXPECT_EQ(progress.processedFiles(), 2);
}

TEST(SyncProgressTest, ResetNotifiesOnlyFieldsThatChangeInTableOrder) {
    SyncProgress progress;
    {
        Recorder recorder(progress);
        // Resetting a fresh progress changes nothing, so nothing is heard.
        progress.reset();
        EXPECT_TRUE(recorder.fields.empty());
    }
    progress.setPhase(Phase::failed);
    progress.setTotalFiles(3);
    progress.setError(std::string("boom"));
    progress.log("ERROR: boom");
    // Set here to show that reset clears it as well.
    progress.markDatabaseSwapped();

    Recorder recorder(progress);
    // Announcements come in the fixed order of the fields, not in the order the values were set.
    progress.reset();
    // Whether a database was swapped in is heard by nobody, set or cleared.
    EXPECT_EQ(recorder.fields, (std::vector<Field>{Field::phase, Field::totalFiles, Field::error, Field::logs}));
    EXPECT_FALSE(progress.databaseSwapped());
    EXPECT_EQ(progress.phase(), Phase::idle);
    EXPECT_EQ(progress.totalFiles(), 0);
    EXPECT_EQ(progress.error(), std::nullopt);
    EXPECT_TRUE(progress.logs().empty());
}

// A stand-in for the GUI thread: runs what it is handed, one function at a time, while
// the caller waits.
class MainLoop {
public:
    MainLoop() : thread_([this] { run(); }) {
        // Every dispatched function runs on the loop thread while the caller blocks, so
        // announcements are synchronous.
        MainThread::setDispatcher([this](const std::function<void()>& function) { runAndWait(function); });
    }
    ~MainLoop() {
        // The dispatcher is cleared first so no new work arrives while the loop stops.
        MainThread::setDispatcher({});
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void runAndWait(const std::function<void()>& function) {
        std::unique_lock lock(mutex_);
        bool done = false;
        // The job captures done and function by reference, which holds only because runAndWait
        // does not return until the job has set done.
        queue_.push_back([&] {
            function();
            // done is set under the mutex, so the waiting caller cannot miss it between checking
            // and sleeping.
            std::lock_guard doneLock(mutex_);
            done = true;
        });
        wake_.notify_all();
        // Waiting releases the lock, which lets the loop take the job.
        wake_.wait(lock, [&] { return done; });
    }
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // The loop stops only once the queue is empty, so jobs pushed before shutdown still
            // run.
            if (queue_.empty()) return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released while the job runs because the job takes the same mutex to set
            // done.
            lock.unlock();
            job();
            lock.lock();
            // Wakes the caller waiting for its job to finish.
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    // Declared last, so the mutex, condition variable, queue and flag exist before run starts on
    // the new thread.
    std::thread thread_;
};

TEST(SyncProgressTest, ChangesFromAWorkerHappenOnTheMainThreadInOrder) {
    SyncProgress progress;
    std::vector<std::thread::id> threads;
    std::vector<std::size_t> logSizes;
    auto subscription = progress.subscribe([&](Field field) {
        threads.push_back(std::this_thread::get_id());
        // Reading the logs inside the callback shows the state at the time of each announcement.
        if (field == Field::logs) logSizes.push_back(progress.logs().size());
    });
    {
        MainLoop main;
        std::thread worker([&] {
            progress.setPhase(Phase::exportingDatabase);
            for (int i = 0; i < 3; ++i) progress.log("step " + std::to_string(i));
            progress.addTransferredBytes(10);
        });
        worker.join();
        // Five announcements: the phase, three log lines and the byte count, each on the loop
        // thread.
        EXPECT_EQ(threads, std::vector<std::thread::id>(5, main.id()));
    }
    // Sizes 1, 2 and 3 show each log announcement ran before the next line was added, because the
    // blocking dispatcher holds the worker until its announcement is done.
    EXPECT_EQ(logSizes, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_TRUE(progress.logs()[2].ends_with("] step 2"));
}

// A dispatcher that only queues: the engine never waits, and observers hear of changes
// later, reading the state as it is then.
TEST(SyncProgressTest, QueuedAnnouncementsNeverMakeTheWriterWaitAndOutliveTheProgress) {
    std::deque<std::function<void()>> queue;
    // A dispatcher that only queues returns at once, so announcements run only when the test
    // drains the queue.
    MainThread::setDispatcher([&](const std::function<void()>& function) { queue.push_back(function); });
    std::vector<Field> heard;
    {
        SyncProgress progress;
        auto subscription = progress.subscribe([&](Field field) { heard.push_back(field); });
        progress.setPhase(Phase::syncingFiles);
        progress.addTransferredBytes(5);
        EXPECT_EQ(progress.transferredBytes(), 5);  // the writer sees its own change at once
        EXPECT_TRUE(heard.empty());
        while (!queue.empty()) {
            queue.front()();
            queue.pop_front();
        }
        EXPECT_EQ(heard, (std::vector<Field>{Field::phase, Field::transferredBytes}));
        // Queues an announcement that will run after the progress is gone.
        progress.log("late");
    }
    // The progress and the subscription are gone; the last announcement runs safely and
    // reaches nobody.
    for (auto& function : queue) function();
    // Cleared so later tests do not push into this test's queue after it is gone.
    MainThread::setDispatcher({});
    EXPECT_EQ(heard.size(), 2u);
}

// However fast an engine reports, one announcement waits on the dispatcher at a time; it
// names every field changed since the last one ran, each once.
TEST(SyncProgressTest, ChangesWhileAnAnnouncementWaitsJoinIt) {
    std::deque<std::function<void()>> queue;
    MainThread::setDispatcher([&](const std::function<void()>& function) { queue.push_back(function); });
    SyncProgress progress;
    std::vector<Field> heard;
    auto subscription = progress.subscribe([&](Field field) { heard.push_back(field); });

    std::thread worker([&] {
        progress.setPhase(Phase::syncingFiles);
        for (int i = 0; i < 10'000; ++i) {
            progress.addProcessedFiles(1);
            progress.setCurrentFile("file " + std::to_string(i));
            progress.log("file " + std::to_string(i));
        }
    });
    worker.join();
    // 30001 changes from the worker left a single queued announcement.
    EXPECT_EQ(queue.size(), 1u);
    queue.front()();
    queue.pop_front();
    // Each changed field is named once, in order of its first change since the previous
    // announcement.
    EXPECT_EQ(heard, (std::vector<Field>{Field::phase, Field::processedFiles, Field::currentFile, Field::logs}));

    progress.addTransferredBytes(1);  // after the announcement ran, the next change queues anew
    EXPECT_EQ(queue.size(), 1u);
    for (auto& function : queue) function();
    MainThread::setDispatcher({});
    EXPECT_EQ(heard.back(), Field::transferredBytes);
    // The counter kept every increment; only the announcements were merged.
    EXPECT_EQ(progress.processedFiles(), 10'000);
}

TEST(SyncProgressTest, LogWindowTellsAppendsFromAppendsThatDroppedTheOldest) {
    SyncProgress progress;
    progress.log("a");
    progress.log("b");
    // logWindow(since) returns the lines numbered from since, or from first if older lines have
    // been trimmed, and end is one past the newest line's number.
    auto window = progress.logWindow(0);
    EXPECT_EQ(window.first, 0u);
    EXPECT_EQ(window.end, 2u);
    ASSERT_EQ(window.lines.size(), 2u);
    EXPECT_TRUE(window.lines[1].ends_with("] b"));

    window = progress.logWindow(1);
    ASSERT_EQ(window.lines.size(), 1u);
    EXPECT_TRUE(window.lines[0].ends_with("] b"));

    for (std::size_t i = 0; i < SyncProgress::maxLogLines; ++i) progress.log("line " + std::to_string(i));
    window = progress.logWindow(2);
    EXPECT_EQ(window.end, 2 + SyncProgress::maxLogLines);
    EXPECT_EQ(window.first, 2u);  // "a" and "b" dropped
    EXPECT_EQ(window.lines.size(), SyncProgress::maxLogLines);

    progress.log("one more");
    // Asking from the previous end returns only the new line, and first moved to 3 as one more old
    // line fell off.
    window = progress.logWindow(window.end);
    EXPECT_EQ(window.first, 3u);
    ASSERT_EQ(window.lines.size(), 1u);
    EXPECT_TRUE(window.lines[0].ends_with("] one more"));

    progress.reset();
    // Numbering continues across reset, so a reader holding an end of 503 neither re-reads nor
    // misses lines.
    window = progress.logWindow(0);
    EXPECT_EQ(window.first, window.end);  // emptied without renumbering
    EXPECT_EQ(window.end, 3 + SyncProgress::maxLogLines);
    EXPECT_TRUE(window.lines.empty());
}

}  // namespace
}  // namespace qvrn
