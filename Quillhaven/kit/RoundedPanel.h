#pragma once

#include <QWidget>

namespace qvrn {

// The background of a list inside a card: the window colour in a rounded rectangle, a
// shade lighter than the card around it.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoundedPanel(int radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int radius_;
};

}  // namespace qvrn
