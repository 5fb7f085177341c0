/*
 * Lays out a symbol pixmap and a word-wrapped plain text side by side, both in one colour and
 * sized from the text style's font. setSymbol builds the pixmap through pixmap(). The four
 * filled-circle names are drawn by StatusSymbol; any other name is tinted through Icons.
 */
#include "kit/SymbolLabel.h"

#include "kit/Icons.h"
#include "kit/StatusSymbol.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>

namespace qvrn {

SymbolLabel::SymbolLabel(const QString& symbol, const QColor& colour, TextStyle style, QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)), colour_(colour) {
    const QFont font = Theme::font(style);
    // The icon is as tall as one line of the style's font.
    iconSize_ = QFontMetrics(font).height();
    text_->setFont(font);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, colour);
    text_->setPalette(palette);
    // Needs colour_ and iconSize_, which are both set before this call.
    setSymbol(symbol);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Top-aligned so the icon stays beside the first line when the text wraps.
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
}

void SymbolLabel::setText(const QString& text) { text_->setText(text); }
QString SymbolLabel::text() const { return text_->text(); }
// The icon is drawn again at the stored colour and size.
void SymbolLabel::setSymbol(const QString& symbol) { icon_->setPixmap(pixmap(symbol, colour_, iconSize_)); }

QPixmap SymbolLabel::pixmap(const QString& symbol, const QColor& colour, int size) {
    using StatusSymbol::Glyph;
    static const QHash<QString, Glyph> circles{
        {QStringLiteral("checkmark.circle.fill"), Glyph::check},
        {QStringLiteral("xmark.circle.fill"), Glyph::cross},
        {QStringLiteral("arrow.up.circle.fill"), Glyph::arrowUp},
        {QStringLiteral("arrow.down.circle.fill"), Glyph::arrowDown},
    };
    if (const auto glyph = circles.constFind(symbol); glyph != circles.constEnd()) {
        return StatusSymbol::filledCircle(*glyph, colour, size);
    }
    // Any other name comes from the theme's one-colour form, at size by size.
    return Icons::tinted(symbol, colour).pixmap(size, size);
}

}  // namespace qvrn
