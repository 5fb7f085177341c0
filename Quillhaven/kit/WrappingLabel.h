#pragma once

#include <QLabel>

class QTextLayout;

namespace qvrn {

// A plain-text label that breaks its lines at word boundaries and, where one word is wider
// than the label (a container id, a long path), anywhere in that word. A QLabel breaks at word
// boundaries only and makes its longest word its minimum width, which widens whole pages.
// Its text is copied whole through its context menu, since its own drawing leaves out the
// QLabel's selection.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of `width`; returns the height they take.
    qreal layOut(QTextLayout& layout, qreal width) const;
    int horizontalMargins() const;
    int verticalMargins() const;
};

}  // namespace qvrn
