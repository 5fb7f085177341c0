#pragma once

#include "panels/sync/SyncProgressState.h"
#include "sync/SyncProgress.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QListView;
class QProgressBar;
class QToolButton;

namespace qvrn {

class Spinner;

// The read-only view of one operation's progress: phase, counters, bar, current file,
// error and log.
class SyncProgressView : public QWidget {
    Q_OBJECT
public:
    // `adapter` is the progress's one adapter; it outlives the view.
    explicit SyncProgressView(ProgressAdapter& adapter, QWidget* parent = nullptr);

    const SyncProgressState& state() const { return state_; }
    bool isLogExpanded() const;
    void setLogExpanded(bool expanded);
    // The error text its holder already shows beside the view: the view leaves that out.
    void setErrorShownBeside(std::optional<QString> text);

private:
    void refresh();
    void followLog();

    SyncProgressState state_;
    std::optional<QString> errorShownBeside_;
    QLabel* phaseIcon_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* phaseText_ = nullptr;
    QLabel* fileCounter_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* currentFile_ = nullptr;
    QLabel* byteCounter_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* logSection_ = nullptr;
    QToolButton* logToggle_ = nullptr;
    QListView* logList_ = nullptr;
};

}  // namespace qvrn
