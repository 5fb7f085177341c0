/*
 * Sets the dialog to delete itself on close and to block only its parent window.
 */
#include "content/ImportSheet.h"

#include "shell/AppState.h"

namespace qvrn {

ImportSheet::ImportSheet(AppState& appState, QWidget* parent) : QDialog(parent), appState_(appState) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
}

}  // namespace qvrn
