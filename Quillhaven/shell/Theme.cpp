/*
 * Derives text fonts and foreground colours from the application font and a widget's palette. Each
 * text style is the base point size plus a fixed offset, and only title2 and headline are bold.
 * The secondary and tertiary colours come from the palette's placeholder-text colour.
 */
#include "shell/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace qvrn::Theme {

namespace {

// For example, with a 10-point base, title2 is 14 points, callout 9 and caption2 7.
int pointDelta(TextStyle style) {
    switch (style) {
        case TextStyle::title2: return 4;
        case TextStyle::callout: return -1;
        case TextStyle::caption: return -2;
        case TextStyle::caption2: return -3;
        case TextStyle::body:
        case TextStyle::headline: return 0;
    }
    return 0;
}

void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    // Both roles are set so that labels and text-entry widgets alike take the colour.
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace

QFont font(TextStyle style, bool monospaced) {
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    const qreal base = QApplication::font().pointSizeF();
    // A font sized in pixels reports a point size of -1, so it then keeps its own size.
    if (base > 0) result.setPointSizeF(base + pointDelta(style));
    if (style == TextStyle::title2 || style == TextStyle::headline) result.setBold(true);
    return result;
}

QColor secondaryForeground(const QWidget* widget) {
    return widget->palette().color(QPalette::PlaceholderText);
}

QColor tertiaryForeground(const QWidget* widget) {
    QColor colour = secondaryForeground(widget);
    // Tertiary is secondary at 60% of its opacity; for example, an opaque alpha of 1.0 becomes
    // 0.6.
    colour.setAlphaF(colour.alphaF() * 0.6f);
    return colour;
}

void setSecondaryForeground(QWidget* widget) { setForeground(widget, secondaryForeground(widget)); }
void setTertiaryForeground(QWidget* widget) { setForeground(widget, tertiaryForeground(widget)); }

}  // namespace qvrn::Theme
