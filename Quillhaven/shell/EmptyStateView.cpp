/*
 * Builds an empty-state view from a symbol name, a title and a message: a 48-pixel icon above a
 * bold, larger title and a message in the secondary colour, all centred horizontally.
 */
#include "shell/EmptyStateView.h"

#include "shell/Icons.h"
#include "shell/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qvrn {

EmptyStateView::EmptyStateView(const QString& symbol, const QString& title, const QString& message,
                               QWidget* parent)
    : QWidget(parent) {
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::symbol(symbol).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);

    auto* titleLabel = new QLabel(title, this);
    // Plain text makes markup-like characters in the title show exactly as given.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(Theme::font(TextStyle::title2));
    titleLabel->setAlignment(Qt::AlignCenter);

    auto* messageLabel = new QLabel(message, this);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setAlignment(Qt::AlignCenter);
    Theme::setSecondaryForeground(messageLabel);

    auto* layout = new QVBoxLayout(this);
    // Equal stretches above and below keep the group vertically centred as the widget grows.
    layout->addStretch();
    layout->addWidget(icon);
    layout->addWidget(titleLabel);
    layout->addWidget(messageLabel);
    layout->addStretch();
}

}  // namespace qvrn
