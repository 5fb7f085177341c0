#pragma once

#include <QString>

namespace qvrn {

// Tooltip text that shows `text` verbatim. A tooltip takes any text that looks like markup
// for rich text, so data (a server's error, a log line) is escaped, and its line breaks kept.
// An empty text stays empty, so no tooltip appears.
QString plainToolTip(const QString& text);

}  // namespace qvrn
