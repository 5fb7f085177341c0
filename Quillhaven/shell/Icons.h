#pragma once

#include <QIcon>
#include <QString>

namespace qvrn::Icons {

// The icon for one of the application's symbol names ("globe.desk", "trash", ...):
// the desktop theme's icon, or a standard style icon when the theme has none.
QIcon symbol(const QString& name);

}  // namespace qvrn::Icons
