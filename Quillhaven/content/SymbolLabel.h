#pragma once

#include "shell/Theme.h"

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

private:
    QLabel* icon_;
    QLabel* text_;
    int iconSize_;
};

}  // namespace qvrn
