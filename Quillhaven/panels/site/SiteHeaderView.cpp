/*
 * Builds the detail pane's header row and repaints it from the site, its status and the last
 * status-read error. The badge, the capsule text and the capsule colours all come from the single
 * look chosen for the status. The read note and both tooltips are shown or cleared together.
 */
#include "panels/site/SiteHeaderView.h"

#include "kit/ElidedLabel.h"
#include "kit/PlainToolTip.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "runtime/SiteStatusLook.h"
#include "site/Site.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qvrn {

SiteHeaderView::SiteHeaderView(QWidget* parent)
    : QWidget(parent),
      badge_(new StatusBadge(siteStatusLook(SiteStatus::stopped), this)),
      name_(new ElidedLabel(Qt::ElideRight, this)),
      url_(new ElidedLabel(Qt::ElideMiddle, this)),
      capsule_(new QLabel(this)),
      readNote_(Theme::plainLabel("Status not read", TextStyle::caption, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    name_->setObjectName("siteName");
    name_->setFont(Theme::font(TextStyle::title2));
    url_->setObjectName("siteURL");
    url_->setFont(Theme::font(TextStyle::body, true));
    url_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setSecondaryForeground(url_);
    column->addWidget(name_);
    column->addWidget(url_);
    row->addLayout(column, 1);
    capsule_->setObjectName("statusCapsule");
    capsule_->setTextFormat(Qt::PlainText);
    QFont capsuleFont = Theme::font(TextStyle::callout);
    capsuleFont.setWeight(QFont::Medium);
    capsule_->setFont(capsuleFont);
    readNote_->setObjectName("statusReadNote");
    Theme::setSecondaryForeground(readNote_);
    // Stays hidden until setStatusReadError reports a failed read.
    readNote_->setVisible(false);
    row->addWidget(readNote_, 0, Qt::AlignVCenter);
    row->addWidget(capsule_, 0, Qt::AlignVCenter);
    // Starts in the stopped look, so the capsule is styled before any status arrives.
    setStatus(SiteStatus::stopped);
}

void SiteHeaderView::setSite(const Site& site) {
    name_->setFullText(QString::fromStdString(site.name));
    url_->setFullText(QString::fromStdString(site.localURL()));
}

void SiteHeaderView::setStatus(SiteStatus status) {
    const StatusBadge::Look look = siteStatusLook(status);
    const QColor& color = look.colour;
    badge_->setLook(look);
    capsule_->setText(look.word);
    // Half the capsule's height (text height plus 4px of padding above and below) makes its ends
    // fully round. For example, a 16px font height gives (16+8)/2 = 12px.
    const int radius = (capsule_->fontMetrics().height() + 8) / 2;
    // The background is the status colour at 10% opacity, behind text in the full colour.
    capsule_->setStyleSheet(QString("QLabel { color: %1; background: rgba(%2,%3,%4,0.1); border-radius: %5px;"
                                    " padding: 4px 12px; }")
                                .arg(color.name())
                                .arg(color.red())
                                .arg(color.green())
                                .arg(color.blue())
                                .arg(radius));
}

void SiteHeaderView::setStatusReadError(const std::optional<QString>& error) {
    readNote_->setVisible(error.has_value());
    // The error is trimmed so trailing whitespace or newlines from the failed read do not pad the
    // tooltip.
    const QString tip =
        error ? QString("The last status check failed, so this is the status read before it. %1").arg(error->trimmed())
              : QString();
    // An empty tip clears both tooltips once the error is gone.
    readNote_->setToolTip(plainToolTip(tip));
    capsule_->setToolTip(plainToolTip(tip));
}

}  // namespace qvrn
