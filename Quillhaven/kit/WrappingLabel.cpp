/*
 * Draws the label's plain text itself through a QTextLayout so that lines may also break inside a
 * long word. The size hints and paintEvent all lay out through layOut, so the height reported for
 * a width is the height that gets drawn.
 */
#include "kit/WrappingLabel.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace qvrn {

namespace {

// Wide enough that a short message reads on one line, narrow enough to fit any pane.
constexpr int preferredColumns = 80;
// Minimum width is about eight average characters plus margins, or the size hint's width when that
// is smaller.
constexpr int minimumColumns = 8;

}  // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* copy = new QAction("Copy", this);
    copy->setObjectName("copyText");
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(text()); });
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

qreal WrappingLabel::layOut(QTextLayout& layout, qreal width) const {
    QString lines = text();
    // QTextLayout breaks lines at QChar::LineSeparator, so each newline of the text becomes one.
    lines.replace(u'\n', QChar::LineSeparator);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(lines);
    layout.setFont(font());
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A zero or negative width, as for a label not yet sized, is clamped to 1 px. Since breaks
        // are allowed anywhere, each line then still holds a character.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int WrappingLabel::horizontalMargins() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * margin();
}

int WrappingLabel::verticalMargins() const {
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + 2 * margin();
}

int WrappingLabel::heightForWidth(int width) const {
    // Empty text lays out no line at all and takes only the margins.
    if (text().isEmpty()) return verticalMargins();
    QTextLayout layout;
    const qreal height = layOut(layout, width - horizontalMargins());
    // Rounded up so a fraction of a pixel is not cut off: three lines of 15.6 px give 46.8,
    // reported as 47 plus margins.
    return static_cast<int>(std::ceil(height)) + verticalMargins();
}

QSize WrappingLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    int natural = 0;
    for (const QString& line : text().split(u'\n')) natural = std::max(natural, metrics.horizontalAdvance(line));
    // Widest line plus one pixel, capped at 80 average characters. With a 7 px average, a 900 px
    // line asks for 560 px and wraps.
    const int width = std::min(natural + 1, preferredColumns * metrics.averageCharWidth()) + horizontalMargins();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const int width = std::min(sizeHint().width(), minimumColumns * metrics.averageCharWidth() + horizontalMargins());
    return {width, metrics.height() + verticalMargins()};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QTextLayout layout;
    layOut(layout, area.width());
    layout.draw(&painter, area.topLeft());
}

}  // namespace qvrn
