/*
 * Overlays a spinner child on a push button while it is busy. setBusy disables the button and
 * swaps in a transparent icon of the same size, and the spinner is placed over that icon slot,
 * again on every resize.
 */
#include "kit/BusyButton.h"

#include "kit/Spinner.h"

#include <QPixmap>

namespace qvrn {

BusyButton::BusyButton(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent), icon_(icon), spinner_(new Spinner(this)) {
    spinner_->hide();
}

void BusyButton::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    setEnabled(!busy);
    if (busy) {
        // An empty icon of the same size keeps the text where it was.
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        placeSpinner();
        spinner_->show();
    } else {
        spinner_->hide();
        setIcon(icon_);
    }
}

void BusyButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeSpinner();
}

void BusyButton::placeSpinner() {
    const int contentWidth = iconSize().width() + 4 + fontMetrics().horizontalAdvance(text());
    // Assumes the icon, a 4 px gap and the text sit centred. With width 120, content width 80, a
    // 16 px icon and a 16 px spinner, left = 20 + 0.
    const int left = (width() - contentWidth) / 2 + (iconSize().width() - spinner_->width()) / 2;
    spinner_->move(std::max(0, left), (height() - spinner_->height()) / 2);
}

}  // namespace qvrn
