#pragma once

#include "site/Site.h"

#include <QWidget>

namespace qvrn {

class AppState;

// Single content items of one site and its remote, with push and pull of one item.
class ContentBrowser : public QWidget {
    Q_OBJECT
public:
    ContentBrowser(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

private:
    AppState& appState_;
    Site site_;
};

}  // namespace qvrn
