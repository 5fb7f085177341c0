#pragma once

#include "site/Site.h"

#include <QWidget>

namespace qvrn {

class AppState;

// The recorded remote operations of one site, newest first.
class SyncHistoryList : public QWidget {
    Q_OBJECT
public:
    SyncHistoryList(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

private:
    AppState& appState_;
    Site site_;
};

}  // namespace qvrn
