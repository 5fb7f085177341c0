#pragma once

#include <QWidget>

class QLabel;

namespace qvrn {

class QuitController;

// The "Stopping…" window shown while a confirmed quit waits for the work to undo itself:
// it lists what is still running. It stays until the application leaves: the disabled
// windows behind it say nothing of their own.
class StoppingView : public QWidget {
    Q_OBJECT
public:
    explicit StoppingView(QuitController& quit, QWidget* parent = nullptr);

    void refresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    int neededHeight() const;

    QuitController& quit_;
    QLabel* running_;
};

}  // namespace qvrn
