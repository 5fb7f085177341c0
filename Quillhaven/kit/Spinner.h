#pragma once

#include <QTimer>
#include <QWidget>

namespace qvrn {

// The small indeterminate spinner that stands in for a button's icon while its action
// runs: a rotating arc, 16 px, in the text colour. Turns only while visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace qvrn
