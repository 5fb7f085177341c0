#pragma once

#include <QMessageBox>
#include <QStringList>

namespace qvrn {

// Asks before quitting stops the work that runs. Opened with open(), never exec(); Cancel
// is the default and Escape's answer.
class QuitConfirmation : public QMessageBox {
    Q_OBJECT
public:
    QuitConfirmation(const QStringList& running, QWidget* parent = nullptr);

    QAbstractButton* quitButton() const { return quit_; }
    // Names the work that runs now; the question stays open, and where it was.
    void setRunning(const QStringList& running);
    // The running work as a list for people, one marked entry each.
    static QString bulleted(const QStringList& running);

signals:
    void answered(bool quit);

private:
    void holdStill();

    QAbstractButton* quit_;
};

}  // namespace qvrn
