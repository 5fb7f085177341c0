#pragma once

#include "kit/Card.h"

#include <QColor>
#include <QString>

#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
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
    // The last result's texts: standard output, then standard error in red (orange after
    // exit 0), or "(no output)". A long result is filled in over several event-loop turns.
    QPlainTextEdit* outputText() const { return output_; }
    bool isOutputFilled() const;
    QLabel* exitLabel() const { return exit_; }
    QWidget* outputBlock() const { return outputBlock_; }

private:
    void updateRunning();
    QIcon runSymbol() const;
    void updateOutput();
    void fillOutputStep();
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
    QPlainTextEdit* output_;
    QLabel* hint_;

    struct Piece {
        QString text;
        QColor colour;  // invalid: the text colour
    };
    std::vector<Piece> fillQueue_;  // what is still to go into output_, in order
    QTimer* fillTimer_;
};

}  // namespace qvrn
