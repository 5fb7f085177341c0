#pragma once

#include <QFrame>

class QVBoxLayout;

namespace qvrn {

// The rounded panel behind each sync panel: the window colour one step darker, corner
// radius 10, an inner margin of 16 and a vertical stack inside.
class SyncCard : public QFrame {
    Q_OBJECT
public:
    explicit SyncCard(int spacing, QWidget* parent = nullptr);

    QVBoxLayout* stack() const { return stack_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* stack_;
};

}  // namespace qvrn
