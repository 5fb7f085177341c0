/*
 * A combo box that leaves wheel events unhandled for its parent and takes focus by tab or click
 * only.
 */
#include "kit/PopUpPicker.h"

#include <QWheelEvent>

namespace qvrn {

PopUpPicker::PopUpPicker(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

void PopUpPicker::wheelEvent(QWheelEvent* event) { event->ignore(); }

}  // namespace qvrn
