/*
 * Declares the WP-CLI card as a Card subclass that stores a pointer to its controller and pointers
 * to its child widgets, and exposes the command field, the run and Recent buttons, the
 * quick-command buttons, the stderr and exit labels and the output block through const getters.
 */
#pragma once

#include "kit/Card.h"

#include <vector>

// Forward declarations are enough because this header names these classes only through pointers;
// code that calls their members includes the full Qt headers.
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace qvrn {

class Spinner;
class WPCLIPanelController;

// The "WP-CLI" card: quick commands, the command field behind "wp", the run button, the
// "Recent" menu and the last result with its exit status.
class WPCLIPanelView : public Card {
    Q_OBJECT
public:
    WPCLIPanelView(WPCLIPanelController* controller, QWidget* parent = nullptr);

    WPCLIPanelController* controller() const { return controller_; }
    QLineEdit* commandField() const { return field_; }
    QPushButton* runButton() const { return runButton_; }
    QToolButton* recentButton() const { return recent_; }
    const std::vector<QPushButton*>& quickButtons() const { return quickButtons_; }
    QLabel* stderrLabel() const { return stderr_; }
    QLabel* exitLabel() const { return exit_; }
    QWidget* outputBlock() const { return outputBlock_; }

private:
    void updateRunning();
    QIcon runSymbol() const;
    void updateOutput();
    void updateHistoryMenu();
    void updateSiteRunning();

    WPCLIPanelController* controller_;
    QToolButton* recent_;
    QLabel* notRunning_;
    QWidget* runningBox_;
    std::vector<QPushButton*> quickButtons_;
    QLineEdit* field_;
    QPushButton* runButton_;
    Spinner* runSpinner_;
    QWidget* outputBlock_;
    QLabel* statusIcon_;
    QLabel* commandLabel_;
    QLabel* exit_;
    QScrollArea* outputBox_;
    QLabel* cutNotice_;
    QLabel* stdout_;
    QLabel* stderr_;
    QLabel* noOutput_;
    QLabel* hint_;
};

}  // namespace qvrn
