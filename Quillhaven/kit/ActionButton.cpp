#include "kit/ActionButton.h"

#include "kit/Icons.h"

#include <QPainter>
#include <QPixmap>

namespace qvrn {

ActionButton::ActionButton(const QString& title, const QString& symbol, const QColor& color, QWidget* parent)
    : QPushButton(parent) {
    setContent(title, symbol, color);
    spin_.setInterval(50);
    connect(&spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        paintSpinnerFrame();
    });
}

void ActionButton::setContent(const QString& title, const QString& symbol, const QColor& color) {
    setText(title);
    symbol_ = symbol;
    // Only the active groups: a disabled button keeps the style's dimmed text, as its
    // greyed symbol does.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Active, QPalette::ButtonText, color);
    tinted.setColor(QPalette::Inactive, QPalette::ButtonText, color);
    setPalette(tinted);
    if (!loading_) showSymbol();
}

// The theme's full-colour media symbols are pale outlines that read as disabled on a
// button: drawn in the button's own colour they read as its action.
void ActionButton::showSymbol() {
    setIcon(Icons::tinted(symbol_, palette().color(QPalette::Active, QPalette::ButtonText), true));
}

void ActionButton::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    if (loading_) {
        spin_.start();
        paintSpinnerFrame();
    } else {
        spin_.stop();
        showSymbol();
    }
    applyEnabled();
}

void ActionButton::setDisabledState(bool disabled) {
    disabled_ = disabled;
    applyEnabled();
}

void ActionButton::applyEnabled() { setEnabled(!disabled_ && !loading_); }

void ActionButton::paintSpinnerFrame() {
    const qreal ratio = devicePixelRatioF();
    QPixmap frame(QSize(16, 16) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Disabled, QPalette::ButtonText), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
    painter.end();
    setIcon(QIcon(frame));
}

QSize ActionButton::sizeHint() const {
    // The label keeps 14 points left and right and 8 above and below inside the border.
    const QSize base = QPushButton::sizeHint();
    return {base.width() + 12, base.height() + 8};
}

}  // namespace qvrn
