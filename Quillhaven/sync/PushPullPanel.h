#pragma once

#include "site/Site.h"

#include <QWidget>

namespace qvrn {

class AppState;

// Push and pull of one site's database and files to and from its remote.
class PushPullPanel : public QWidget {
    Q_OBJECT
public:
    PushPullPanel(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

private:
    AppState& appState_;
    Site site_;
};

}  // namespace qvrn
