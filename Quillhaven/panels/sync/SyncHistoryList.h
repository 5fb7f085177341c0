#pragma once

#include "panels/sync/SyncHistoryController.h"
#include "site/Site.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qvrn {

class AppState;

// The recorded remote operations of one site, newest first.
class SyncHistoryList : public QWidget {
    Q_OBJECT
public:
    SyncHistoryList(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const { return controller_.site(); }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

    SyncHistoryController& controller() { return controller_; }

private:
    void rebuildRows();
    QWidget* makeRow(const SyncHistoryEntry& entry, QWidget* parent);

    SyncHistoryController controller_;
    QPushButton* toggle_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace qvrn
