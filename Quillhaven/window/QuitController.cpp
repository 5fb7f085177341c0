/*
 * Moves a quit through running, confirming and stopping: requestQuit() leaves at once when nothing
 * runs and otherwise asks first, stopNow() cancels everything and starts the grace and cap timers,
 * and every changed signal from RunningOperations then tests for an empty list. leave() calls the
 * exit handler at most once.
 */
#include "window/QuitController.h"

#include "runtime/AppState.h"
#include "runtime/RunningOperations.h"

#include <QCoreApplication>

namespace qvrn {

QuitController::QuitController(AppState& appState, QObject* parent)
    : QObject(parent), appState_(appState), exit_([](int status) { QCoreApplication::exit(status); }) {
    capTimer_.setSingleShot(true);
    connect(&capTimer_, &QTimer::timeout, this, [this] { leave(1); });
    graceTimer_.setSingleShot(true);
    // Grace over: whatever still runs is cut off, before capTimer_ can force status 1.
    connect(&graceTimer_, &QTimer::timeout, this, [this] { appState_.operations().cutOffAll(); });
    followTimer_.setInterval(250);
    connect(&followTimer_, &QTimer::timeout, this, &QuitController::followDescriptions);
    followSoon_.setSingleShot(true);
    followSoon_.setInterval(0);
    connect(&followSoon_, &QTimer::timeout, this, &QuitController::followDescriptions);
    connect(&appState_.operations(), &RunningOperations::changed, this, [this] {
        followSoon_.start();
        leaveWhenStopped();
    });
}

void QuitController::followDescriptions() {
    if (phase_ == Phase::running) return;
    QStringList lines = runningDescriptions();
    // Unchanged lines emit nothing, so the 250 ms poll redraws the question only on a real change.
    if (lines == shownDescriptions_) return;
    shownDescriptions_ = std::move(lines);
    emit descriptionsChanged();
}

QStringList QuitController::runningDescriptions() const {
    QStringList lines;
    for (const auto& operation : appState_.operations().operations()) {
        lines << RunningOperations::describe(operation);
    }
    return lines;
}

std::vector<QStringList> QuitController::runningStages() const {
    std::vector<QStringList> stages;
    for (const auto& operation : appState_.operations().operations()) {
        stages.push_back(RunningOperations::describeEveryStage(operation));
    }
    return stages;
}

void QuitController::setPhase(Phase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    if (phase_ == Phase::running) {
        followTimer_.stop();
    } else {
        // Taken on entering confirming or stopping, so the first poll compares against what the
        // question opened with.
        shownDescriptions_ = runningDescriptions();
        followTimer_.start();
    }
    emit phaseChanged();
}

void QuitController::requestQuit() {
    if (phase_ != Phase::running) return;
    // Nothing to stop: status 0, with no question.
    if (appState_.operations().isEmpty()) return leave(0);
    setPhase(Phase::confirming);
    emit confirmationRequested();
}

void QuitController::confirm() {
    if (phase_ == Phase::confirming) stopNow();
}

void QuitController::dismiss() {
    if (phase_ == Phase::confirming) setPhase(Phase::running);
}

void QuitController::stopNow() {
    // A second signal or confirm while stopping would otherwise restart the timers, so it is
    // ignored.
    if (phase_ == Phase::stopping) return;
    setPhase(Phase::stopping);
    capTimer_.start(hardCap_);
    graceTimer_.start(grace_);
    // Phase and timers are set first: a changed signal raised inside cancelOperations() already
    // finds stopping and may leave, and leave() then stops timers that are already running.
    appState_.cancelOperations();
    leaveWhenStopped();
}

void QuitController::leaveWhenStopped() {
    if (phase_ == Phase::stopping && appState_.operations().isEmpty()) leave(0);
}

void QuitController::leave(int status) {
    // The cap timer, the grace path and each changed signal can all reach here; only the first
    // call exits.
    if (left_) return;
    left_ = true;
    capTimer_.stop();
    graceTimer_.stop();
    followTimer_.stop();
    exit_(status);
}

}  // namespace qvrn
