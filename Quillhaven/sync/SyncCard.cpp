/*
 * Builds a frame with a padded, top-aligned vertical layout, and paints a rounded rectangle a step
 * darker than the window behind the frame's own drawing.
 */
#include "sync/SyncCard.h"

#include <QPainter>
#include <QVBoxLayout>

namespace qvrn {

SyncCard::SyncCard(int spacing, QWidget* parent) : QFrame(parent), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(16, 16, 16, 16);
    stack_->setSpacing(spacing);
    // Top alignment keeps children packed at the top when the card is taller than its content.
    stack_->setAlignment(Qt::AlignTop);
}

void SyncCard::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().window().color().darker(106));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    QFrame::paintEvent(event);
}

}  // namespace qvrn
