/*
 * Sets the main window's title, minimum size and a larger starting size, with an empty state as
 * its only content.
 */
#include "shell/MainWindow.h"

#include "shell/EmptyStateView.h"

namespace qvrn {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Quillhaven");
    setMinimumSize(800, 500);
    resize(1000, 650);
    setCentralWidget(new EmptyStateView("globe.desk", "No Sites", "Create a site to get started.", this));
}

}  // namespace qvrn
