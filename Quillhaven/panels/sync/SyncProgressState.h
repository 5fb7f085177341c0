#pragma once

#include "runtime/ProgressAdapter.h"
#include "sync/SyncProgress.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace qvrn {

class SyncLogModel;

// What the progress view shows of one SyncProgress, worked out from its current values.
// Repaints are announced at most once per 50 ms, however fast the engine reports: the
// state follows the progress's one adapter, which its owner keeps for the state's life.
class SyncProgressState : public QObject {
    Q_OBJECT
public:
    enum class PhaseIcon { idle, spinner, complete, failed };

    explicit SyncProgressState(ProgressAdapter& adapter, QObject* parent = nullptr);

    const std::shared_ptr<SyncProgress>& progress() const { return adapter_.progress(); }

    SyncProgress::Phase phase() const { return progress()->phase(); }
    QString phaseText() const;
    static PhaseIcon phaseIcon(SyncProgress::Phase phase);
    // "3/12 files" once there is at least one file to do.
    std::optional<QString> fileCounterText() const;
    // The bar, the current file and the byte counter show only while the phase is active.
    bool showsActiveRows() const { return progress()->isActive(); }
    // From 0 to 1 for the bar (counters past their totals fill it, never overflow it).
    double barFraction() const;
    QString currentFile() const;
    // "1.2 MB / 3.4 MB" once the byte total is known.
    std::optional<QString> byteCounterText() const;
    std::optional<QString> error() const;
    bool hasLog() const { return logModel()->rowCount() > 0; }
    SyncLogModel* logModel() const { return adapter_.logModel(); }

signals:
    void changed();

private:
    ProgressAdapter& adapter_;
};

}  // namespace qvrn
