#pragma once

#include "kit/Theme.h"

#include <QColor>
#include <QWidget>

class QLabel;

namespace qvrn {

// A symbol followed by a plain text, both in one colour: the status and error lines.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QColor& colour, TextStyle style, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void setSymbol(const QString& symbol);

    // The symbol in `colour`: a filled circle drawn (so the colour reads the same under
    // every icon theme), any other symbol tinted.
    static QPixmap pixmap(const QString& symbol, const QColor& colour, int size);

private:
    QLabel* icon_;
    QLabel* text_;
    QColor colour_;
    int iconSize_;
};

}  // namespace qvrn
