#pragma once

#include <QComboBox>

namespace qvrn {

// A pop-up picker that the mouse wheel changes only while it has keyboard focus. A wheel
// turn over it otherwise goes on to what holds it, so scrolling a form past a picker
// scrolls the form and never changes a choice the user did not touch; nor does the wheel
// give it focus.
class PopUpPicker : public QComboBox {
    Q_OBJECT
public:
    explicit PopUpPicker(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace qvrn
