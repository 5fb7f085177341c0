/*
 * A horizontal line frame: sunken for the etched look, otherwise plain and in the tertiary
 * foreground.
 */
#include "kit/Divider.h"

#include "kit/Theme.h"

namespace qvrn {

Divider::Divider(QWidget* parent, Look look) : QFrame(parent) {
    setFrameShape(QFrame::HLine);
    if (look == Look::etched) {
        setFrameShadow(QFrame::Sunken);
    } else {
        setFrameShadow(QFrame::Plain);
        Theme::setTertiaryForeground(this);
    }
}

}  // namespace qvrn
