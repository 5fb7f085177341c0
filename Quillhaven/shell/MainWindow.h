#pragma once

#include <QMainWindow>

namespace qvrn {

// The main window. Until the site list arrives it shows the empty state.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace qvrn
