#pragma once

#include <QComboBox>

namespace qvrn {

// A pop-up picker that the mouse wheel never changes, focused or not: a wheel turn over it
// goes on to what holds it, so scrolling a form past a picker scrolls the form. A picker
// has focus after a click in it or as a window's first field, with nothing drawn to say so;
// the wheel changing it then would replace a choice the user did not mean to touch. Clicks
// and keys still change it, and the wheel gives it no focus.
class PopUpPicker : public QComboBox {
    Q_OBJECT
public:
    explicit PopUpPicker(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace qvrn
