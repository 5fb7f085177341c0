/*
 * Holds one operation's progress under a mutex and tells observers which fields changed. Every
 * setter goes through assign or add. These change state_ under mutex_, release it, and then call
 * announce. announce gathers field bits in the shared Announcements and posts at most one
 * MainThread hop, which clears the bits and notifies once per field. Log lines carry running
 * sequence numbers, so a follower fetches only what it lacks through logWindow. The
 * database-swapped flag lives in the same state but is never announced.
 */
#include "sync/SyncProgress.h"

#include "platform/DateFormat.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qvrn {

SyncProgress::SyncProgress(Clock clock) : clock_(std::move(clock)) {}

// Copies one member out under the lock, so a reader never sees a half-written string or optional.
template <class T>
T SyncProgress::read(T State::*member) const {
    std::lock_guard lock(mutex_);
    return state_.*member;
}

SyncProgress::Phase SyncProgress::phase() const { return read(&State::phase); }
std::int64_t SyncProgress::totalBytes() const { return read(&State::totalBytes); }
std::int64_t SyncProgress::transferredBytes() const { return read(&State::transferredBytes); }
std::int64_t SyncProgress::totalFiles() const { return read(&State::totalFiles); }
std::int64_t SyncProgress::processedFiles() const { return read(&State::processedFiles); }
std::string SyncProgress::currentFile() const { return read(&State::currentFile); }
std::optional<std::string> SyncProgress::error() const { return read(&State::error); }

std::vector<std::string> SyncProgress::logs() const {
    std::lock_guard lock(mutex_);
    return {state_.logs.begin(), state_.logs.end()};
}

// Example: after 600 lines with 500 kept, first is 100 and end is 600. Since 50 gives all 500
// lines, since 590 gives the last 10 from offset 490, and since 600 or more gives none.
SyncProgress::LogWindow SyncProgress::logWindow(std::uint64_t since) const {
    std::lock_guard lock(mutex_);
    LogWindow window;
    window.end = state_.logEnd;
    window.first = state_.logEnd - state_.logs.size();
    const std::uint64_t from = std::max(since, window.first);
    if (from < window.end) {
        window.lines.assign(state_.logs.begin() + static_cast<std::ptrdiff_t>(from - window.first), state_.logs.end());
    }
    return window;
}

template <class T>
void SyncProgress::assign(T State::*member, T value, Field field) {
    {
        std::lock_guard lock(mutex_);
        // Equal values return before announce, so writing the same phase twice notifies nobody;
        // for logs this compares the whole deque.
        if (state_.*member == value) return;
        state_.*member = std::move(value);
    }
    announce(field);
}

void SyncProgress::add(std::int64_t State::*member, std::int64_t amount, Field field) {
    {
        std::lock_guard lock(mutex_);
        state_.*member += amount;
    }
    announce(field);
}

namespace {

// Each Field value picks its own bit, phase bit 0 up to logs bit 7, so all eight fit in the 32-bit
// pending mask.
constexpr std::uint32_t bit(SyncProgress::Field field) { return 1u << static_cast<unsigned>(field); }

constexpr std::array allFields{
    SyncProgress::Field::phase,      SyncProgress::Field::totalBytes,     SyncProgress::Field::transferredBytes,
    SyncProgress::Field::totalFiles, SyncProgress::Field::processedFiles, SyncProgress::Field::currentFile,
    SyncProgress::Field::error,      SyncProgress::Field::logs,
};

}  // namespace

// Only the first change after an announcement has run hands one to the dispatcher; the
// ones after it add their field to that announcement. The hop carries the shared
// announcements, never this object, so a dispatcher may run it after the engine and its
// progress are gone.
void SyncProgress::announce(Field field) const {
    {
        std::lock_guard lock(announcements_->mutex);
        // pending is nonzero exactly while a posted hop has not yet taken its bits, so this tells
        // whether one is already queued.
        const bool queued = announcements_->pending != 0;
        announcements_->pending |= bit(field);
        if (queued) return;
    }
    MainThread::run([announcements = announcements_] {
        std::uint32_t fields = 0;
        {
            std::lock_guard lock(announcements->mutex);
            // The bits are taken and zeroed under the lock, so a change arriving from here on
            // starts a new hop instead of being lost.
            fields = std::exchange(announcements->pending, 0);
        }
        // Notification runs without the announcements lock, in enum order, with one call per
        // changed field however many times it changed.
        for (const Field changed : allFields) {
            if ((fields & bit(changed)) != 0) announcements->observers.notify(changed);
        }
    });
}

void SyncProgress::setPhase(Phase phase) { assign(&State::phase, phase, Field::phase); }

void SyncProgress::setTotalBytes(std::int64_t bytes) { assign(&State::totalBytes, bytes, Field::totalBytes); }

void SyncProgress::setTransferredBytes(std::int64_t bytes) {
    assign(&State::transferredBytes, bytes, Field::transferredBytes);
}

void SyncProgress::setTotalFiles(std::int64_t files) { assign(&State::totalFiles, files, Field::totalFiles); }

void SyncProgress::setProcessedFiles(std::int64_t files) {
    assign(&State::processedFiles, files, Field::processedFiles);
}

void SyncProgress::setCurrentFile(std::string file) {
    assign(&State::currentFile, std::move(file), Field::currentFile);
}

void SyncProgress::setError(std::optional<std::string> error) { assign(&State::error, std::move(error), Field::error); }

void SyncProgress::addTransferredBytes(std::int64_t bytes) {
    add(&State::transferredBytes, bytes, Field::transferredBytes);
}

void SyncProgress::addProcessedFiles(std::int64_t files) { add(&State::processedFiles, files, Field::processedFiles); }

void SyncProgress::log(std::string_view message) {
    // The timestamp is formatted before the lock is taken, so the clock and the formatting never
    // run while mutex_ is held.
    std::string line = "[" + formatLocalTimeOfDay(clock_()) + "] ";
    line.append(message);
    {
        std::lock_guard lock(mutex_);
        state_.logs.push_back(std::move(line));
        // logEnd counts every line ever appended and is never lowered, so sequence numbers keep
        // rising as old lines leave the front.
        ++state_.logEnd;
        while (state_.logs.size() > maxLogLines) state_.logs.pop_front();
    }
    announce(Field::logs);
}

void SyncProgress::markDatabaseSwapped() {
    std::lock_guard lock(mutex_);
    state_.databaseSwapped = true;
}

void SyncProgress::clearDatabaseSwapped() {
    std::lock_guard lock(mutex_);
    state_.databaseSwapped = false;
}

bool SyncProgress::databaseSwapped() const { return read(&State::databaseSwapped); }

double SyncProgress::fractionCompleted() const {
    std::lock_guard lock(mutex_);
    // Bytes win whenever a byte total is set: 50 of 200 bytes gives 0.25, whatever the file
    // counters say.
    if (state_.totalBytes >= 1) {
        return static_cast<double>(state_.transferredBytes) / static_cast<double>(state_.totalBytes);
    }
    if (state_.totalFiles >= 1) {
        return static_cast<double>(state_.processedFiles) / static_cast<double>(state_.totalFiles);
    }
    return 0;
}

bool SyncProgress::isActive() const {
    // Reads the phase once through the locked getter, then classifies that copy.
    const Phase current = phase();
    return current != Phase::idle && current != Phase::complete && current != Phase::failed;
}

void SyncProgress::reset() {
    // A default-built State supplies the initial values, so reset stays in step with the field
    // initializers.
    const State initial;
    assign(&State::phase, initial.phase, Field::phase);
    assign(&State::totalBytes, initial.totalBytes, Field::totalBytes);
    assign(&State::transferredBytes, initial.transferredBytes, Field::transferredBytes);
    assign(&State::totalFiles, initial.totalFiles, Field::totalFiles);
    assign(&State::processedFiles, initial.processedFiles, Field::processedFiles);
    assign(&State::currentFile, initial.currentFile, Field::currentFile);
    assign(&State::error, initial.error, Field::error);
    assign(&State::logs, initial.logs, Field::logs);
    clearDatabaseSwapped();
}

Subscription SyncProgress::subscribe(std::function<void(Field)> observer) {
    // The observers live in the shared Announcements, so a hop already queued reaches them through
    // its own reference.
    return announcements_->observers.subscribe(std::move(observer));
}

std::string toString(SyncProgress::Phase phase) {
    using Phase = SyncProgress::Phase;
    switch (phase) {
    case Phase::idle: return "Idle";
    case Phase::connecting: return "Connecting...";
    case Phase::exportingDatabase: return "Exporting database...";
    case Phase::importingDatabase: return "Importing database...";
    case Phase::rewritingURLs: return "Rewriting URLs...";
    case Phase::buildingManifest: return "Building file manifest...";
    case Phase::syncingFiles: return "Syncing files...";
    case Phase::verifyingFiles: return "Verifying files...";
    case Phase::complete: return "Complete";
    case Phase::failed: return "Failed";
    }
    // Fallback for a value outside the enumerators.
    return "Idle";
}

}  // namespace qvrn
