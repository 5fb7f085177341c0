#pragma once

#include "panels/sync/ProductionGuardState.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;

namespace qvrn {

// The typed-host confirmation before a push to a remote marked as production. Runs
// `onConfirm` once, after closing itself, when the typed host matches; cancelling runs
// nothing. Window-modal, opened with open(), deleted on close.
class ProductionGuardSheet : public QDialog {
    Q_OBJECT
public:
    ProductionGuardSheet(QString remoteURL, QString actionTitle, QString message, std::function<void()> onConfirm,
                         QWidget* parent = nullptr);

    const ProductionGuardState& state() const { return state_; }

    // Closes the sheet and runs the action, only when the typed host matches.
    bool confirm();
    // Closes the sheet without running the action.
    void cancel();

private:
    ProductionGuardState state_;
    std::function<void()> onConfirm_;
    QLineEdit* field_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
};

}  // namespace qvrn
