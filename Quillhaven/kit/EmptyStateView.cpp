/*
 * Stacks an icon, a title and a wrapped secondary message between two stretches, so the group
 * stays centred vertically. setActions inserts a centred row of widgets just above the bottom
 * stretch.
 */
#include "kit/EmptyStateView.h"

#include "kit/Icons.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qvrn {

EmptyStateView::EmptyStateView(const QString& symbol, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent) {
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::symbol(symbol).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(Theme::font(TextStyle::title2));
    titleLabel->setAlignment(Qt::AlignCenter);

    auto* messageLabel = new QLabel(message, this);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    Theme::setSecondaryForeground(messageLabel);

    layout_ = new QVBoxLayout(this);
    layout_->addStretch();
    layout_->addWidget(icon);
    layout_->addWidget(titleLabel);
    layout_->addWidget(messageLabel);
    layout_->addStretch();
}

void EmptyStateView::setActions(const QList<QWidget*>& actions) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch();
    for (QWidget* action : actions) row->addWidget(action);
    row->addStretch();
    // count() - 1 is the index of the bottom stretch. With the initial 5 items, the spacing goes
    // in at index 4, then the row at index 5, leaving the stretch last. Each call adds another
    // row.
    layout_->insertSpacing(layout_->count() - 1, 8);
    layout_->insertLayout(layout_->count() - 1, row);
}

}  // namespace qvrn
