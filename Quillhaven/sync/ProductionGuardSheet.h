#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace qvrn {

// The typed-host confirmation before a push to a remote marked as production. Runs
// `onConfirm` once, after closing itself, when the typed host matches; cancelling runs
// nothing. Window-modal, opened with open(), deleted on close.
class ProductionGuardSheet : public QDialog {
    Q_OBJECT
public:
    ProductionGuardSheet(QString remoteURL, QString actionTitle, QString message, std::function<void()> onConfirm,
                         QWidget* parent = nullptr);

private:
    QString remoteURL_;
    std::function<void()> onConfirm_;
};

}  // namespace qvrn
