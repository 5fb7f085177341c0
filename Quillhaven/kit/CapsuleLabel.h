#pragma once

#include <QColor>
#include <QLabel>

namespace qvrn {

// A short plain text on a capsule of its colour at low opacity: status capsules, kind
// badges and include tags.
class CapsuleLabel : public QLabel {
    Q_OBJECT
public:
    CapsuleLabel(const QString& text, const QColor& colour, qreal fillOpacity, QWidget* parent = nullptr);

    void setColour(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    qreal fillOpacity_;
};

}  // namespace qvrn
