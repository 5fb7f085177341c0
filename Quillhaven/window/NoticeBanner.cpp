/*
 * Shows a warning-icon strip with a message and a Dismiss button, tinted with a faint wash of the
 * error red. The banner starts hidden. showNotice swaps in a new message and shows it, Dismiss
 * hides it, and text() reads empty whenever it is hidden.
 */
#include "window/NoticeBanner.h"

#include "kit/Icons.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace qvrn {

NoticeBanner::NoticeBanner(QWidget* parent)
    : QWidget(parent),
      text_(Theme::plainLabel({}, TextStyle::callout, this)),
      dismiss_(new QPushButton("Dismiss", this)) {
    setObjectName("windowNotice");
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::symbol("exclamationmark.triangle.fill").pixmap(16, 16));
    text_->setObjectName("noticeText");
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dismiss_->setObjectName("dismissNotice");
    dismiss_->setFlat(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1);
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);
    connect(dismiss_, &QPushButton::clicked, this, &QWidget::hide);
    // Hidden until the first showNotice, so a window with nothing to report gives it no room.
    hide();
}

void NoticeBanner::showNotice(const QString& message) {
    text_->setText(message);
    show();
}

// A dismissed banner still holds its last message in the label, so the hidden check makes text()
// report an empty string instead.
QString NoticeBanner::text() const { return isHidden() ? QString() : text_->text(); }

void NoticeBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fill = Theme::errorRed;
    // An alpha of 0.1 turns the error red into a light tint, so the label text stays readable over
    // it.
    fill.setAlphaF(0.1f);
    painter.fillRect(rect(), fill);
}

}  // namespace qvrn
