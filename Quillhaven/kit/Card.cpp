/*
 * Paints a rounded fill, the window colour through darker(106), behind a padded vertical layout.
 * filling wraps a new card in a margin-free layout so it covers a given panel.
 */
#include "kit/Card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qvrn {

Card::Card(QWidget* parent, int cornerRadius, int padding)
    : QFrame(parent), cornerRadius_(cornerRadius), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(padding, padding, padding, padding);
}

Card* Card::filling(QWidget* panel, int spacing) {
    // Qt will not install a second layout on a widget, so the panel must not have one yet.
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(panel);
    card->contentLayout()->setSpacing(spacing);
    outer->addWidget(card);
    return card;
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(shape, palette().window().color().darker(106));
}

}  // namespace qvrn
