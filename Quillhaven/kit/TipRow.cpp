/*
 * Builds one tip row, with a centred 16 px symbol tinted in the secondary colour beside a
 * plain-text caption that takes all the remaining width.
 */
#include "kit/TipRow.h"

#include "kit/Icons.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace qvrn {

TipRow::TipRow(const QString& icon, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* symbol = new QLabel(this);
    symbol->setFixedWidth(20);
    symbol->setAlignment(Qt::AlignCenter);
    // The tint is read from this widget's palette once, at construction, so a later palette change
    // leaves the icon's colour as it was.
    symbol->setPixmap(Icons::symbol(icon, Theme::secondaryForeground(this)).pixmap(16, 16));

    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(TextStyle::caption));
    Theme::setSecondaryForeground(label);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    layout->addWidget(label, 1, Qt::AlignVCenter);
}

}  // namespace qvrn
