/*
 * Turns the current values of one SyncProgress into what the progress view shows: phase text and
 * icon, counters, the bar fraction, the current file and the error. It reads the progress through
 * the adapter on each call and forwards the adapter's changed signal as its own.
 */
#include "panels/sync/SyncProgressState.h"

#include "platform/ByteCount.h"

#include <algorithm>

namespace qvrn {

SyncProgressState::SyncProgressState(ProgressAdapter& adapter, QObject* parent) : QObject(parent), adapter_(adapter) {
    connect(&adapter_, &ProgressAdapter::changed, this, &SyncProgressState::changed);
}

QString SyncProgressState::phaseText() const { return QString::fromStdString(toString(phase())); }

// Every phase other than idle, complete and failed shows the spinner.
SyncProgressState::PhaseIcon SyncProgressState::phaseIcon(SyncProgress::Phase phase) {
    switch (phase) {
    case SyncProgress::Phase::idle: return PhaseIcon::idle;
    case SyncProgress::Phase::complete: return PhaseIcon::complete;
    case SyncProgress::Phase::failed: return PhaseIcon::failed;
    default: return PhaseIcon::spinner;
    }
}

std::optional<QString> SyncProgressState::fileCounterText() const {
    const auto total = progress()->totalFiles();
    // A total below 1 hides the counter, so a run with no files shows none.
    if (total < 1) return std::nullopt;
    return QStringLiteral("%1/%2 files").arg(progress()->processedFiles()).arg(total);
}

// Clamped for the bar: a fraction of 1.3 shows as 1.0, and a negative one shows as 0.
double SyncProgressState::barFraction() const { return std::clamp(progress()->fractionCompleted(), 0.0, 1.0); }

QString SyncProgressState::currentFile() const { return QString::fromStdString(progress()->currentFile()); }

std::optional<QString> SyncProgressState::byteCounterText() const {
    const auto total = progress()->totalBytes();
    // No text until the byte total is at least 1.
    if (total < 1) return std::nullopt;
    return QStringLiteral("%1 / %2").arg(QString::fromStdString(formatByteCount(progress()->transferredBytes())),
                                         QString::fromStdString(formatByteCount(total)));
}

std::optional<QString> SyncProgressState::error() const {
    const auto error = progress()->error();
    if (!error) return std::nullopt;
    return QString::fromStdString(*error);
}

}  // namespace qvrn
