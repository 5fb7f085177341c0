/*
 * Keeps one site's remote connection on screen as either a connected face or a connect form, each
 * built by its own method. Both are driven by one SyncConfigController held in a shared pointer.
 * The form keeps no site value of its own: site() reads the controller's copy.
 */
#pragma once

#include "panels/sync/SyncConfigController.h"
#include "site/Site.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qvrn {

class AppState;
class ElidedLabel;
class Spinner;

// The remote connection of one site: verify, connect, disconnect.
class RemoteConnectionForm : public QWidget {
    Q_OBJECT
public:
    RemoteConnectionForm(AppState& appState, const Site& site, QWidget* parent = nullptr);

    // No site member exists in the form, so the controller's copy is the only one this getter can
    // return.
    const Site& site() const { return controller_->site(); }
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

    // Callers get the shared pointer itself, so they can take shared ownership and keep the
    // controller, and any check it has under way, alive beyond this widget.
    const std::shared_ptr<SyncConfigController>& controller() const { return controller_; }

private:
    QWidget* buildConnectedFace();
    QWidget* buildConnectForm(AppState& appState);
    void refresh();

    std::shared_ptr<SyncConfigController> controller_;
    // The two faces are kept only as pointers, null until their build methods have run.
    QWidget* connectedFace_ = nullptr;
    QWidget* connectForm_ = nullptr;

    // Connected face.
    ElidedLabel* connectedURL_ = nullptr;
    QLabel* productionBadge_ = nullptr;
    QComboBox* environment_ = nullptr;
    QLabel* environmentHint_ = nullptr;
    QPushButton* test_ = nullptr;
    Spinner* testSpinner_ = nullptr;
    QWidget* details_ = nullptr;
    QLabel* wpLabel_ = nullptr;
    QLabel* phpLabel_ = nullptr;
    QLabel* pluginLabel_ = nullptr;
    QLabel* testFailure_ = nullptr;
    QLabel* connectedWarning_ = nullptr;

    // Connect form.
    QLineEdit* urlField_ = nullptr;
    QLineEdit* keyField_ = nullptr;
    QPushButton* connect_ = nullptr;
    Spinner* connectSpinner_ = nullptr;
    QWidget* resultRow_ = nullptr;
    QLabel* resultIcon_ = nullptr;
    QLabel* resultText_ = nullptr;
    QLabel* formWarning_ = nullptr;
};

}  // namespace qvrn
