#pragma once

#include <QMessageBox>
#include <QStringList>

#include <vector>

namespace qvrn {

// Asks before quitting stops the work that runs. Opened with open(), never exec(); Cancel
// is the default and Escape's answer.
class QuitConfirmation : public QMessageBox {
    Q_OBJECT
public:
    // `stages` holds, for each entry of `running`, every line it may be named with until it
    // ends: the question keeps room for the longest from the start.
    QuitConfirmation(const QStringList& running, const std::vector<QStringList>& stages = {},
                     QWidget* parent = nullptr);

    QAbstractButton* quitButton() const { return quit_; }
    // Names the work that runs now; the question stays open, and where it was.
    void setRunning(const QStringList& running, const std::vector<QStringList>& stages = {});
    // The running work as a list for people, one marked entry each.
    static QString bulleted(const QStringList& running);

signals:
    void answered(bool quit);

private:
    static QString informative(const QStringList& running);
    void holdStill(const std::vector<QStringList>& stages);

    QAbstractButton* quit_;
};

}  // namespace qvrn
