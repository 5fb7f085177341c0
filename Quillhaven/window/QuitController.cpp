#include "window/QuitController.h"

#include "runtime/AppState.h"
#include "runtime/RunningOperations.h"

#include <QCoreApplication>

namespace qvrn {

QuitController::QuitController(AppState& appState, QObject* parent)
    : QObject(parent), appState_(appState), exit_([](int status) { QCoreApplication::exit(status); }) {
    capTimer_.setSingleShot(true);
    connect(&capTimer_, &QTimer::timeout, this, [this] { leave(1); });
    connect(&appState_.operations(), &RunningOperations::changed, this, &QuitController::leaveWhenStopped);
}

QStringList QuitController::runningDescriptions() const {
    QStringList lines;
    for (const auto& operation : appState_.operations().operations()) {
        lines << RunningOperations::describe(operation);
    }
    return lines;
}

void QuitController::setPhase(Phase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    emit phaseChanged();
}

void QuitController::requestQuit() {
    if (phase_ != Phase::running) return;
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
    if (phase_ == Phase::stopping) return;
    setPhase(Phase::stopping);
    capTimer_.start(hardCap_);
    appState_.cancelOperations();
    leaveWhenStopped();
}

void QuitController::leaveWhenStopped() {
    if (phase_ == Phase::stopping && appState_.operations().isEmpty()) leave(0);
}

void QuitController::leave(int status) {
    if (left_) return;
    left_ = true;
    capTimer_.stop();
    exit_(status);
}

}  // namespace qvrn
