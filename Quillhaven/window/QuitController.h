#pragma once

#include "runtime/RunningOperations.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

namespace qvrn {

class AppState;

// Every way of quitting (the menu, its shortcut, the tray, closing the last window, a
// termination signal) comes here. With nothing running the application leaves at once.
// Otherwise the user is asked first; once confirmed (or at a signal, without asking) every
// operation is cancelled through its own path, the application shows that it is stopping,
// and it leaves when the last operation has undone its half-done work, or when the hard cap
// runs out. Work that is let finish is stopped once its grace is over, before the cap.
class QuitController : public QObject {
    Q_OBJECT
public:
    enum class Phase { running, confirming, stopping };

    explicit QuitController(AppState& appState, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    // True once the application has been told to leave.
    bool hasLeft() const { return left_; }
    // One line per running operation: what runs and what stopping it does at its stage.
    QStringList runningDescriptions() const;
    // For each running operation, every line it may be described with until it ends.
    std::vector<QStringList> runningStages() const;

    void requestQuit();
    // The confirmation's answers; ignored unless it is open.
    void confirm();
    void dismiss();
    // A termination signal: stop as a confirmed quit does, without asking.
    void stopNow();

    void setHardCap(std::chrono::milliseconds cap) { hardCap_ = cap; }
    // How long work that is let finish (a WP-CLI command) runs on before it is stopped; well
    // inside the hard cap, so that stopping it still ends in an orderly leave.
    void setGrace(std::chrono::milliseconds grace) { grace_ = grace; }
    // What leaving does: by default the event loop ends with the status, 0 after an orderly
    // stop, 1 when the hard cap cut it short. Tests record it instead.
    void setExitHandler(std::function<void(int)> handler) { exit_ = std::move(handler); }

signals:
    void phaseChanged();
    // requestQuit() found work running: the confirmation opens.
    void confirmationRequested();
    // While asking or stopping: what runningDescriptions() says changed (work ended or moved
    // to another stage).
    void descriptionsChanged();

private:
    void setPhase(Phase phase);
    void leaveWhenStopped();
    void leave(int status);
    void followDescriptions();

    AppState& appState_;
    Phase phase_ = Phase::running;
    std::chrono::milliseconds hardCap_{RunningOperations::stopLimit};
    std::chrono::milliseconds grace_{RunningOperations::commandGrace};
    QTimer capTimer_;
    QTimer graceTimer_;
    // A stage changes with no announcement of its own: the descriptions are read again while
    // anyone is shown them.
    QTimer followTimer_;
    // A change is read one event-loop turn later: work that moves on to its next stage begins
    // the new entry before it ends the old one, and is not to be named twice meanwhile (the
    // question, which never gets shorter, would keep the room of both).
    QTimer followSoon_;
    QStringList shownDescriptions_;
    std::function<void(int)> exit_;
    bool left_ = false;
};

}  // namespace qvrn
