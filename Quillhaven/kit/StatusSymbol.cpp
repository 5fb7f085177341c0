#include "kit/StatusSymbol.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace qvrn::StatusSymbol {

QPixmap filledCircle(Glyph glyph, const QColor& colour, int size) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));

    QPen pen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal c = size / 2.0;
    const qreal r = size * 0.26;
    QPainterPath path;
    switch (glyph) {
    case Glyph::arrowUp:
        path.moveTo(c, c + r);
        path.lineTo(c, c - r);
        path.moveTo(c - r * 0.8, c - r * 0.2);
        path.lineTo(c, c - r);
        path.lineTo(c + r * 0.8, c - r * 0.2);
        break;
    case Glyph::arrowDown:
        path.moveTo(c, c - r);
        path.lineTo(c, c + r);
        path.moveTo(c - r * 0.8, c + r * 0.2);
        path.lineTo(c, c + r);
        path.lineTo(c + r * 0.8, c + r * 0.2);
        break;
    case Glyph::cross:
        path.moveTo(c - r * 0.8, c - r * 0.8);
        path.lineTo(c + r * 0.8, c + r * 0.8);
        path.moveTo(c + r * 0.8, c - r * 0.8);
        path.lineTo(c - r * 0.8, c + r * 0.8);
        break;
    case Glyph::check:
        path.moveTo(c - r * 0.9, c);
        path.lineTo(c - r * 0.2, c + r * 0.7);
        path.lineTo(c + r * 0.9, c - r * 0.7);
        break;
    }
    painter.drawPath(path);
    return pixmap;
}

}  // namespace qvrn::StatusSymbol
