#pragma once

#include "panels/sync/SyncOperationController.h"
#include "site/Site.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qvrn {

class AppState;
class Banner;
class SymbolLabel;
class Card;
class SyncProgressView;

// Push and pull of one site's database and files to and from its remote.
class PushPullPanel : public QWidget {
    Q_OBJECT
public:
    PushPullPanel(AppState& appState, const Site& site, QWidget* parent = nullptr);
    ~PushPullPanel() override;

    const Site& site() const { return controller_->site(); }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

    const std::shared_ptr<SyncOperationController>& controller() const { return controller_; }

private:
    void buildControls();
    void refresh();
    void refreshProgress();

    std::shared_ptr<SyncOperationController> controller_;
    Card* card_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* controls_ = nullptr;
    QCheckBox* database_ = nullptr;
    QCheckBox* themes_ = nullptr;
    QCheckBox* plugins_ = nullptr;
    QCheckBox* uploads_ = nullptr;
    QPushButton* pull_ = nullptr;
    QPushButton* push_ = nullptr;
    Banner* warning_ = nullptr;
    SymbolLabel* waitNote_ = nullptr;
    Banner* transferWarning_ = nullptr;
    QVBoxLayout* progressSlot_ = nullptr;
    SyncProgressView* progressView_ = nullptr;
};

}  // namespace qvrn
