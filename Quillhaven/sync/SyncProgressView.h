#pragma once

#include "sync/SyncProgress.h"

#include <QWidget>

#include <memory>

namespace qvrn {

// The read-only view of one operation's progress: phase, counters, bar, current file,
// error and log.
class SyncProgressView : public QWidget {
    Q_OBJECT
public:
    explicit SyncProgressView(std::shared_ptr<SyncProgress> progress, QWidget* parent = nullptr);

private:
    std::shared_ptr<SyncProgress> progress_;
};

}  // namespace qvrn
