#pragma once

#include <QColor>
#include <QFont>

class QAbstractScrollArea;
class QPushButton;
class QLabel;
class QWidget;

namespace qvrn {

enum class TextStyle { body, largeTitle, title2, headline, callout, caption, caption2 };

// The one place that maps the application's text styles and colours to Qt.
namespace Theme {

QFont font(TextStyle style, bool monospaced = false);

// Status colours, the same wherever a status is drawn (runtime/SiteStatusLook picks a site's).
inline const QColor stoppedGray{0x8e, 0x8e, 0x93};
inline const QColor busyOrange{0xff, 0x95, 0x00};
inline const QColor runningGreen{0x34, 0xc7, 0x59};
inline const QColor errorRed{0xff, 0x3b, 0x30};
inline const QColor blue{0x0a, 0x84, 0xff};
inline const QColor purple{0xaf, 0x52, 0xde};
inline const QColor teal{0x30, 0xb0, 0xc7};

QColor secondaryForeground(const QWidget* widget);
QColor tertiaryForeground(const QWidget* widget);
void setSecondaryForeground(QWidget* widget);
void setTertiaryForeground(QWidget* widget);
void setForeground(QWidget* widget, const QColor& colour);
// A label that shows `text` as it is, never as markup, in the given style (or in the font
// it inherits).
QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent, bool monospaced = false);
QLabel* plainLabel(const QString& text, QWidget* parent);
// The accent-filled look of a window's main button.
void makeProminent(QPushButton* button);
// A scrolling text or list on the text background, clipped to a rounded rectangle of
// `cornerRadius` and outlined along it by the separator line. `padding` lies between the
// outline and the content, scroll bars included. The area needs an object name.
void makeOutlinedArea(QAbstractScrollArea* area, int cornerRadius, int padding);

}  // namespace Theme
}  // namespace qvrn
