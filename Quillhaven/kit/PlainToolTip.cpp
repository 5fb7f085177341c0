/*
 * Escapes a plain text into tooltip markup, leaving an empty text empty.
 */
#include "kit/PlainToolTip.h"

#include <QTextDocument>

namespace qvrn {

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace qvrn
