#pragma once

#include <QDialog>

namespace qvrn {

class AppState;

// The sheet that creates a new local site. Window-modal, opened with open(), deleted on close.
class NewSiteSheet : public QDialog {
    Q_OBJECT
public:
    explicit NewSiteSheet(AppState& appState, QWidget* parent = nullptr);

private:
    AppState& appState_;
};

}  // namespace qvrn
