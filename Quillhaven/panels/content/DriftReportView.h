#pragma once

#include "site/Site.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace qvrn {

class AppState;
class BusyButton;
class DriftReportController;
class RelativeTimeLabel;
class SymbolLabel;

// The "Plugin & Theme Drift" card of a connected site. A thin view over
// DriftReportController; nothing runs until the user asks for a check.
class DriftReportView : public QWidget {
    Q_OBJECT
public:
    DriftReportView(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const;
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

    DriftReportController* controller() const { return controller_; }

private:
    void render();
    void rebuildList();

    DriftReportController* controller_;
    RelativeTimeLabel* checkedLabel_;
    BusyButton* checkButton_;
    SymbolLabel* errorLine_;
    QLabel* introLabel_;
    QLabel* emptyLabel_;
    SymbolLabel* allMatchLabel_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
};

}  // namespace qvrn
