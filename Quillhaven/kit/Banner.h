#pragma once

#include "kit/Theme.h"

#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QPushButton;

namespace qvrn {

// An inline message inside a pane: a symbol and a text on a tinted rounded background, with
// optional borderless buttons after the text ("Dismiss", an action). The text wraps, within a
// word when the word is wider than the banner, so no message widens its pane. It never hides
// itself: its owner shows the message it holds and clears it when a button says so.
class Banner : public QWidget {
    Q_OBJECT
public:
    // The colour and the symbol: orange for a warning, red for an error.
    enum class Kind { warning, error };
    // `regular`: callout text in the default colour, 12 of padding, corners of 8.
    // `compact`: caption text in the kind's colour, 10 of padding, corners of 6.
    enum class Size { regular, compact };

    Banner(Kind kind, Size size, QWidget* parent = nullptr);

    // Shows the banner with `message` as plain text, or hides it when there is none.
    void setMessage(const std::optional<QString>& message);
    QString text() const;
    QLabel* textLabel() const { return text_; }
    // A borderless button after the text, in the banner's text style: beside it, or below it
    // once placeButtonsBelowText was called (for narrow columns).
    QPushButton* addButton(const QString& text);
    void placeButtonsBelowText();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour() const;

    Kind kind_;
    Size size_;
    QLabel* text_;
    QHBoxLayout* row_;
    QVBoxLayout* column_;
    QHBoxLayout* belowText_ = nullptr;
};

}  // namespace qvrn
