#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

namespace qvrn {

class AppState;

// Every way of quitting (the menu, its shortcut, the tray, closing the last window, a
// termination signal) comes here. With nothing running the application leaves at once.
// Otherwise the user is asked first; once confirmed (or at a signal, without asking) every
// operation is cancelled through its own path, the application shows that it is stopping,
// and it leaves when the last operation has undone its half-done work, or when the hard cap
// runs out.
class QuitController : public QObject {
    Q_OBJECT
public:
    enum class Phase { running, confirming, stopping };

    explicit QuitController(AppState& appState, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    // One line per running operation: what runs and what stopping it does.
    QStringList runningDescriptions() const;

    void requestQuit();
    // The confirmation's answers; ignored unless it is open.
    void confirm();
    void dismiss();
    // A termination signal: stop as a confirmed quit does, without asking.
    void stopNow();

    void setHardCap(std::chrono::milliseconds cap) { hardCap_ = cap; }
    // What leaving does: by default the event loop ends with the status, 0 after an orderly
    // stop, 1 when the hard cap cut it short. Tests record it instead.
    void setExitHandler(std::function<void(int)> handler) { exit_ = std::move(handler); }

signals:
    void phaseChanged();
    // requestQuit() found work running: the confirmation opens.
    void confirmationRequested();

private:
    void setPhase(Phase phase);
    void leaveWhenStopped();
    void leave(int status);

    AppState& appState_;
    Phase phase_ = Phase::running;
    std::chrono::milliseconds hardCap_{20'000};
    QTimer capTimer_;
    std::function<void(int)> exit_;
    bool left_ = false;
};

}  // namespace qvrn
