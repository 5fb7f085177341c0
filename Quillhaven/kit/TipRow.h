#pragma once

#include <QString>
#include <QWidget>

namespace qvrn {

// One troubleshooting tip: a symbol in a 20 px column, so the texts of all rows line up,
// and the tip in the caption style, both in the secondary colour.
class TipRow : public QWidget {
    Q_OBJECT
public:
    TipRow(const QString& icon, const QString& text, QWidget* parent = nullptr);
};

}  // namespace qvrn
