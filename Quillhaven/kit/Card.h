#pragma once

#include <QFrame>

class QVBoxLayout;

namespace qvrn {

// A panel on the window colour one step darker, with rounded corners and inner padding.
// Children go into layout().
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr, int cornerRadius = 10, int padding = 16);
    // A card that fills `panel` edge to edge, its stack spaced by `spacing`.
    static Card* filling(QWidget* panel, int spacing);
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cornerRadius_;
    QVBoxLayout* layout_;
};

}  // namespace qvrn
