#pragma once

#include "platform/Clock.h"
#include "platform/ObserverList.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// The observable state of one long operation (a database or file transfer, a package
// import): the engine doing the work writes its phase, counters, current file and log;
// the view that started it draws them and sets the final phase and the error text.
//
// A change is made at once on the writing thread, under the lock; observers hear of it
// through MainThread::run, so in the application they hear it on the GUI thread while the
// engine goes on without waiting. Observers hear, after every change, which fields changed;
// writing a value equal to the current one is no change. Changes made while an earlier
// announcement still waits to run join it, each field named once, so however fast an
// engine reports, at most one announcement per progress is queued at any time. By the time
// an observer runs, the state may be newer than the change it hears of: observers read the
// current state. Reading is safe from any thread.
class SyncProgress {
public:
    enum class Phase {
        idle,
        connecting,
        exportingDatabase,
        importingDatabase,
        rewritingURLs,
        buildingManifest,
        syncingFiles,
        verifyingFiles,
        complete,
        failed,
    };

    enum class Field { phase, totalBytes, transferredBytes, totalFiles, processedFiles, currentFile, error, logs };

    static constexpr std::size_t maxLogLines = 500;

    // `clock` stamps the log lines.
    explicit SyncProgress(Clock clock = systemClock());
    SyncProgress(const SyncProgress&) = delete;
    SyncProgress& operator=(const SyncProgress&) = delete;

    Phase phase() const;
    std::int64_t totalBytes() const;
    std::int64_t transferredBytes() const;
    std::int64_t totalFiles() const;
    std::int64_t processedFiles() const;
    std::string currentFile() const;
    std::optional<std::string> error() const;
    std::vector<std::string> logs() const;  // oldest first, at most maxLogLines

    // The log as a follower sees it: every line ever appended has a sequence number, one
    // more than the line before. The retained lines are those numbered [first, end).
    struct LogWindow {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        std::vector<std::string> lines;  // the retained lines numbered `since` and later
    };
    // A follower that holds lines up to `since` drops its lines numbered below `first` and
    // appends `lines`. A reset empties the window without renumbering.
    LogWindow logWindow(std::uint64_t since) const;

    void setPhase(Phase phase);
    void setTotalBytes(std::int64_t bytes);
    void setTransferredBytes(std::int64_t bytes);
    void setTotalFiles(std::int64_t files);
    void setProcessedFiles(std::int64_t files);
    void setCurrentFile(std::string file);
    void setError(std::optional<std::string> error);

    // Add to the counters; these always notify, even when adding nothing.
    void addTransferredBytes(std::int64_t bytes);
    void addProcessedFiles(std::int64_t files);

    // Appends "[HH:mm:ss] message" in local time, dropping the oldest line beyond 500.
    void log(std::string_view message);

    // transferred/total bytes when the byte total is known, else processed/total files,
    // else 0. Not clamped: counters past their totals give more than 1.
    double fractionCompleted() const;
    // True from connecting to verifyingFiles; false for idle, complete and failed.
    bool isActive() const;

    // Set by a database import as it sends the swap that puts its tables in place: from then
    // on a stop finishes the import instead of keeping the old database. Cleared again when
    // the server refused that swap. Heard by nobody; whoever asks reads it.
    void markDatabaseSwapped();
    // For a database step run again on the same progress: its tables are not in place yet.
    void clearDatabaseSwapped();
    bool databaseSwapped() const;

    // Back to the initial values, field by field: fields already there notify nobody.
    void reset();

    [[nodiscard]] Subscription subscribe(std::function<void(Field)> observer);

private:
    struct State {
        Phase phase = Phase::idle;
        std::int64_t totalBytes = 0;
        std::int64_t transferredBytes = 0;
        std::int64_t totalFiles = 0;
        std::int64_t processedFiles = 0;
        std::string currentFile;
        std::optional<std::string> error;
        std::deque<std::string> logs;
        std::uint64_t logEnd = 0;  // sequence number of the next line
        bool databaseSwapped = false;
    };

    template <class T>
    void assign(T State::*member, T value, Field field);
    void add(std::int64_t State::*member, std::int64_t amount, Field field);
    void announce(Field field) const;

    template <class T>
    T read(T State::*member) const;

    // Shared with the announcement waiting on the dispatcher, which may run after this
    // progress is gone.
    struct Announcements {
        ObserverList<Field> observers;
        std::mutex mutex;
        std::uint32_t pending = 0;  // one bit per Field not yet announced
    };

    Clock clock_;
    mutable std::mutex mutex_;  // guards state_; never held while observers run
    State state_;
    std::shared_ptr<Announcements> announcements_ = std::make_shared<Announcements>();
};

inline constexpr std::array allSyncPhases{
    SyncProgress::Phase::idle,
    SyncProgress::Phase::connecting,
    SyncProgress::Phase::exportingDatabase,
    SyncProgress::Phase::importingDatabase,
    SyncProgress::Phase::rewritingURLs,
    SyncProgress::Phase::buildingManifest,
    SyncProgress::Phase::syncingFiles,
    SyncProgress::Phase::verifyingFiles,
    SyncProgress::Phase::complete,
    SyncProgress::Phase::failed,
};

// The display text: "Idle", "Connecting...", ..., "Complete", "Failed".
std::string toString(SyncProgress::Phase phase);

}  // namespace qvrn
