#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <chrono>

namespace qvrn {

class SingleInstance;

// What a start shows while the application it found is still stopping: that it waits for
// that one to end, and then opens in its place. It takes the instance lock as soon as it is
// free; Cancel gives this start up.
class WaitingForQuitNotice : public QMessageBox {
    Q_OBJECT
public:
    enum class Outcome { becamePrimary, timedOut, cancelled };

    WaitingForQuitNotice(SingleInstance& instance, std::chrono::milliseconds limit, QWidget* parent = nullptr);

signals:
    // Once; the notice has closed by then.
    void ended(qvrn::WaitingForQuitNotice::Outcome outcome);

private:
    void poll();
    void end(Outcome outcome);

    SingleInstance& instance_;
    std::chrono::milliseconds limit_;
    QElapsedTimer waited_;
    QTimer poll_;
    bool ended_ = false;
};

}  // namespace qvrn
