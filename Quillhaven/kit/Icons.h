#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace qvrn::Icons {

// The icon for one of the application's symbol names ("globe.desk", "trash", ...):
// the desktop theme's icon, or a standard style icon when the theme has none.
// "circle" and "1.circle" to "4.circle" are drawn: a ring, or the digit in a ring, in
// `colour` (the application's text colour when none is given).
QIcon symbol(const QString& name, const QColor& colour = {});

// The symbol drawn in one colour (the play symbol in green, say), from the theme's
// one-colour form of it; a symbol the theme has only in full colour comes as symbol()
// gives it. Also when disabled, unless `greyWhenDisabled`: then a disabled control shows
// the style's greyed form.
QIcon tinted(const QString& name, const QColor& colour, bool greyWhenDisabled = false);

// Every symbol name the views use, for tests that check none is missing.
QStringList knownSymbols();

}  // namespace qvrn::Icons
