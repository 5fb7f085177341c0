#pragma once

#include <QFrame>

class QVBoxLayout;

namespace qvrn {

// A panel of the detail pane: a rounded card, one step darker than the window, with 16
// points of padding around a vertical stack.
class PanelCard : public QFrame {
    Q_OBJECT
public:
    explicit PanelCard(int spacing, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* body_;
};

}  // namespace qvrn
