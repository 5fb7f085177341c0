#pragma once

#include <QWidget>

namespace qvrn {

// A plain container painted as a rounded rectangle: the card shade (the window colour one
// step darker) or the window colour itself for lists inside a card.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    enum class Shade { card, window };

    explicit RoundedPanel(Shade shade, int radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shade shade_;
    int radius_;
};

}  // namespace qvrn
