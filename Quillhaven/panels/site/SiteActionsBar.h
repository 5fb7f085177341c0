#pragma once

#include "site/SiteStatus.h"

#include <QWidget>

namespace qvrn {

class ActionButton;

// The row of start or stop, open site and open WP admin. It keeps no state: the pane hands
// it the site's status, its own busy flag and whether any action of the site runs.
class SiteActionsBar : public QWidget {
    Q_OBJECT
public:
    explicit SiteActionsBar(QWidget* parent = nullptr);

    // `isLoading`: the pane runs a start or stop it began. `isSiteBusy`: a start, stop or
    // delete of the site runs, from whichever view.
    void setState(SiteStatus status, bool isLoading, bool isSiteBusy);

    ActionButton* startStopButton() const { return startStop_; }
    ActionButton* openSiteButton() const { return openSite_; }
    ActionButton* wpAdminButton() const { return wpAdmin_; }

signals:
    void startRequested();
    void stopRequested();
    void openBrowserRequested();
    void openWPAdminRequested();

private:
    ActionButton* startStop_;
    ActionButton* openSite_;
    ActionButton* wpAdmin_;
    SiteStatus status_ = SiteStatus::stopped;
};

}  // namespace qvrn
