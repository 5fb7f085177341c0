/*
 * Constructs the production guard dialog. It keeps the remote address and the confirm callback, is
 * window-modal and deletes itself once closed.
 */
#include "sync/ProductionGuardSheet.h"

namespace qvrn {

ProductionGuardSheet::ProductionGuardSheet(QString remoteURL, QString actionTitle, QString message,
                                           std::function<void()> onConfirm, QWidget* parent)
    : QDialog(parent), remoteURL_(std::move(remoteURL)), onConfirm_(std::move(onConfirm)) {
    Q_UNUSED(actionTitle);
    Q_UNUSED(message);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
}

}  // namespace qvrn
