/*
 * Builds a hidden banner: a row holding a warning symbol and a column whose first item is a
 * wrapping text label. setMessage sets the text and shows or hides the banner. addButton appends
 * flat buttons to that row, or to a row under the text once placeButtonsBelowText has run.
 * paintEvent fills the rounded shape with the kind's colour at low alpha.
 */
#include "kit/Banner.h"

#include "kit/Icons.h"
#include "kit/WrappingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

constexpr int symbolSize = 16;
constexpr float fillAlpha = 0.1f;

}  // namespace

Banner::Banner(Kind kind, Size size, QWidget* parent) : QWidget(parent), kind_(kind), size_(size) {
    const bool compact = size_ == Size::compact;
    row_ = new QHBoxLayout(this);
    const int padding = compact ? 10 : 12;
    row_->setContentsMargins(padding, padding, padding, padding);
    row_->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(
        Icons::tinted(QStringLiteral("exclamationmark.triangle.fill"), colour()).pixmap(symbolSize, symbolSize));
    text_ = new WrappingLabel(this);
    text_->setFont(Theme::font(compact ? TextStyle::caption : TextStyle::callout));
    // Only the compact size tints its text; the regular size keeps the default text colour.
    if (compact) Theme::setForeground(text_, colour());
    column_ = new QVBoxLayout;
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(4);
    column_->addWidget(text_);
    row_->addWidget(symbol, 0, Qt::AlignVCenter);
    row_->addLayout(column_, 1);
    // Starts hidden, so the banner appears only once setMessage is given a value.
    setVisible(false);
}

void Banner::setMessage(const std::optional<QString>& message) {
    // An empty optional clears the text and hides the banner, whereas an empty string still shows
    // it.
    text_->setText(message.value_or(QString()));
    setVisible(message.has_value());
}

QString Banner::text() const { return text_->text(); }

QPushButton* Banner::addButton(const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setFlat(true);
    button->setFont(text_->font());
    // Buttons added before placeButtonsBelowText stay beside the text; only later ones go below
    // it.
    if (belowText_) {
        belowText_->addWidget(button);
    } else {
        row_->addWidget(button, 0, Qt::AlignVCenter);
    }
    return button;
}

void Banner::placeButtonsBelowText() {
    if (belowText_) return;
    belowText_ = new QHBoxLayout;
    belowText_->setContentsMargins(0, 0, 0, 0);
    // The leading stretch pushes the buttons below the text to the right edge.
    belowText_->addStretch(1);
    column_->addLayout(belowText_);
}

QColor Banner::colour() const { return kind_ == Kind::error ? Theme::errorRed : Theme::busyOrange; }

void Banner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = size_ == Size::compact ? 6 : 8;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    QColor fill = colour();
    fill.setAlphaF(fillAlpha);
    painter.fillPath(shape, fill);
}

}  // namespace qvrn
