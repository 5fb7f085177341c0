/*
 * Gathers the helpers that give widgets the application's look. Fonts per text style are point
 * offsets from the application font, and foreground colours are set through the palette. The file
 * also makes plain-text labels, a prominent default button and a rounded outlined scroll area
 * through a style sheet. The secondary colour is the palette's placeholder colour, and the
 * tertiary one is that colour at 60 percent of its alpha.
 */
#include "kit/Theme.h"

#include <QLabel>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace qvrn::Theme {

namespace {

// Point offsets from the application font: with a 13 pt base, largeTitle is 23 pt and caption2 is
// 10 pt.
int pointDelta(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle: return 10;
    case TextStyle::title2: return 4;
    case TextStyle::callout: return -1;
    case TextStyle::caption: return -2;
    case TextStyle::caption2: return -3;
    case TextStyle::body:
    case TextStyle::headline: return 0;
    }
    // Reached only by a value outside the enum.
    return 0;
}

}  // namespace

// All three text roles are set, so labels, inputs and buttons alike take the colour.
void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent, bool monospaced) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(font(style, monospaced));
    return label;
}

void makeProminent(QPushButton* button) {
    QPalette palette = button->palette();
    // The highlight colours become the button's fill and text.
    palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    button->setPalette(palette);
    // As the default button it answers Return in a dialog.
    button->setDefault(true);
}

void makeOutlinedArea(QAbstractScrollArea* area, int cornerRadius, int padding) {
    // The style sheet rule selects the area by its object name, so it must have one.
    Q_ASSERT(!area->objectName().isEmpty());
    // The separator line is the palette's mid colour, which the style draws its frames in.
    // A style sheet clips the background to the rounded outline; the padding keeps the
    // corners of the scroll bars inside it.
    area->setStyleSheet(QStringLiteral("#%1 { border: 1px solid palette(mid); border-radius: %2px; "
                                       "background: palette(base); padding: %3px; }")
                            .arg(area->objectName())
                            .arg(cornerRadius)
                            .arg(padding));
}

QFont font(TextStyle style, bool monospaced) {
    // Monospaced text starts from the system fixed font, but still takes its size from the
    // application font.
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    const qreal base = QApplication::font().pointSizeF();
    // A font sized in pixels reports a point size of -1; its size is then left as it is.
    if (base > 0) result.setPointSizeF(base + pointDelta(style));
    if (style == TextStyle::largeTitle || style == TextStyle::title2 || style == TextStyle::headline)
        result.setBold(true);
    return result;
}

QColor secondaryForeground(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

QColor tertiaryForeground(const QWidget* widget) {
    QColor colour = secondaryForeground(widget);
    // Example: an alpha of 1.0 becomes 0.6.
    colour.setAlphaF(colour.alphaF() * 0.6f);
    return colour;
}

void setSecondaryForeground(QWidget* widget) { setForeground(widget, secondaryForeground(widget)); }
void setTertiaryForeground(QWidget* widget) { setForeground(widget, tertiaryForeground(widget)); }

}  // namespace qvrn::Theme
