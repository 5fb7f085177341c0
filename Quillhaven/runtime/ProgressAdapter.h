#pragma once

#include "runtime/PostGuard.h"
#include "runtime/SyncLogModel.h"
#include "sync/SyncProgress.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace qvrn {

// Puts one SyncProgress in front of the views: it hears the progress's changes on any
// thread and tells the GUI thread at most once per repaint interval (50 ms), however fast
// a transfer reports, and keeps a log model that follows the progress's log.
class ProgressAdapter : public QObject {
    Q_OBJECT
public:
    static constexpr int repaintIntervalMs = 50;

    explicit ProgressAdapter(std::shared_ptr<SyncProgress> progress, QObject* parent = nullptr);

    const std::shared_ptr<SyncProgress>& progress() const { return progress_; }
    SyncLogModel* logModel() { return &logModel_; }

signals:
    // Something changed since the last signal; read the progress for the values.
    void changed();

private:
    void schedule();
    void flush();

    std::shared_ptr<SyncProgress> progress_;
    SyncLogModel logModel_;
    QTimer timer_;
    Subscription subscription_;
    PostGuard guard_{this};
};

}  // namespace qvrn
