#pragma once

#include "site/Site.h"

#include <QWidget>

namespace qvrn {

class AppState;

// The detail pane of one site: header, actions, information, containers, logs, WP-CLI and
// the remote panels. Built anew for each selected site; a newer value of the same site
// arrives through setSite.
class SiteDetailView : public QWidget {
    Q_OBJECT
public:
    SiteDetailView(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

private:
    AppState& appState_;
    Site site_;
};

}  // namespace qvrn
