#pragma once

#include <QColor>
#include <QPixmap>

namespace qvrn::StatusSymbol {

enum class Glyph { arrowUp, arrowDown, cross, check };

// A filled circle in `colour` with a white glyph: the "...circle.fill" symbols, drawn so
// that their colour and direction read the same under every icon theme.
QPixmap filledCircle(Glyph glyph, const QColor& colour, int size);
// The same glyph in `colour` inside a ring of it: the plain "...circle" symbols.
QPixmap outlinedCircle(Glyph glyph, const QColor& colour, int size);

}  // namespace qvrn::StatusSymbol
