/*
 * Draws a circled glyph into a transparent pixmap sized for the application's device pixel ratio.
 * glyphPath builds the glyph's strokes from the size alone. circle paints either a filled disc
 * with a white glyph, or a ring with the glyph in the ring's colour.
 */
#include "kit/StatusSymbol.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace qvrn::StatusSymbol {

namespace {

QPainterPath glyphPath(Glyph glyph, int size) {
    // Strokes span r = 0.26 of the size around the centre c: at 16 px, c is 8 and r is 4.16, so
    // the up arrow's shaft runs from y 12.16 to y 3.84.
    const qreal c = size / 2.0;
    const qreal r = size * 0.26;
    QPainterPath path;
    switch (glyph) {
    case Glyph::arrowUp:
        path.moveTo(c, c + r);
        path.lineTo(c, c - r);
        // The two arms meet at the shaft's tip.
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
    return path;
}

QPixmap circle(Glyph glyph, const QColor& colour, int size, bool filled) {
    // Without an application object the pixmap is drawn at ratio 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Sized in device pixels, then marked with the ratio so that it draws at `size` logical
    // pixels.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The glyph stroke is an eighth of the size; the ring uses three quarters of it.
    const qreal stroke = size / 8.0;
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    } else {
        painter.setPen(QPen(colour, stroke * 0.75));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the ring pen plus half a pixel so the stroke lies inside the pixmap: at 16
        // px the stroke is 2, the ring pen 1.5 and the inset 1.25.
        const qreal inset = stroke * 0.75 / 2 + 0.5;
        painter.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
    }
    painter.setPen(QPen(filled ? QColor(Qt::white) : colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(glyphPath(glyph, size));
    return pixmap;
}

}  // namespace

QPixmap filledCircle(Glyph glyph, const QColor& colour, int size) { return circle(glyph, colour, size, true); }

QPixmap outlinedCircle(Glyph glyph, const QColor& colour, int size) { return circle(glyph, colour, size, false); }

}  // namespace qvrn::StatusSymbol
