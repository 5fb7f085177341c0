/*
 * Constructs the progress view, sharing ownership of the progress it shows.
 */
#include "sync/SyncProgressView.h"

namespace qvrn {

SyncProgressView::SyncProgressView(std::shared_ptr<SyncProgress> progress, QWidget* parent)
    : QWidget(parent), progress_(std::move(progress)) {}

}  // namespace qvrn
