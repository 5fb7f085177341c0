#pragma once

#include "site/Site.h"

#include <QWidget>

namespace qvrn {

class AppState;

// The remote connection of one site: verify, connect, disconnect.
class RemoteConnectionForm : public QWidget {
    Q_OBJECT
public:
    RemoteConnectionForm(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

private:
    AppState& appState_;
    Site site_;
};

}  // namespace qvrn
