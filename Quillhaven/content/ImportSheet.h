#pragma once

#include <QDialog>

namespace qvrn {

class AppState;

// The sheet that imports an export package into a new or an existing site. Window-modal, opened with open(), deleted on close.
class ImportSheet : public QDialog {
    Q_OBJECT
public:
    explicit ImportSheet(AppState& appState, QWidget* parent = nullptr);

private:
    AppState& appState_;
};

}  // namespace qvrn
