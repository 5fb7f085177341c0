#pragma once

#include "site/Site.h"

#include <QWidget>

namespace qvrn {

class AppState;

// Which plugins and themes differ between one site and its remote.
class DriftReportView : public QWidget {
    Q_OBJECT
public:
    DriftReportView(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const { return site_; }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

private:
    AppState& appState_;
    Site site_;
};

}  // namespace qvrn
