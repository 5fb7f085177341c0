#pragma once

#include <QFrame>

namespace qvrn {

// A horizontal rule between the sections of a pane (`etched`, the style's sunken line) or
// between the rows of a list (`hairline`, one plain line in the tertiary foreground).
class Divider : public QFrame {
    Q_OBJECT
public:
    enum class Look { etched, hairline };

    explicit Divider(QWidget* parent, Look look = Look::etched);
};

}  // namespace qvrn
