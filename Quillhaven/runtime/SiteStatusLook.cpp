/*
 * Maps a site status to the look its badge takes: a theme colour, whether the badge pulses (only
 * while starting or stopping), and the status word with its first letter upper-cased.
 */
#include "runtime/SiteStatusLook.h"

#include "kit/Theme.h"

namespace qvrn {

namespace {

QColor colour(SiteStatus status) {
    switch (status) {
    case SiteStatus::stopped: return Theme::stoppedGray;
    case SiteStatus::starting:
    case SiteStatus::stopping: return Theme::busyOrange;
    case SiteStatus::running: return Theme::runningGreen;
    case SiteStatus::error: return Theme::errorRed;
    }
    // Reached only when the status matches none of the cases above, and then it shows as stopped.
    return Theme::stoppedGray;
}

}  // namespace

StatusBadge::Look siteStatusLook(SiteStatus status) {
    QString word = QString::fromStdString(toString(status));
    // The guard leaves an empty word as it is instead of indexing past its end.
    if (!word.isEmpty()) word[0] = word[0].toUpper();
    return {colour(status), status == SiteStatus::starting || status == SiteStatus::stopping, word};
}

}  // namespace qvrn
