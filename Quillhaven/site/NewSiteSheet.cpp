/*
 * Sets up the new-site dialog: it keeps the app state, is window-modal and deletes itself once
 * closed.
 */
#include "site/NewSiteSheet.h"

#include "shell/AppState.h"

namespace qvrn {

NewSiteSheet::NewSiteSheet(AppState& appState, QWidget* parent) : QDialog(parent), appState_(appState) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
}

}  // namespace qvrn
