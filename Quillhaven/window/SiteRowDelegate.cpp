/*
 * Paints a site row in layers: the style's item background, the status badge at the leading edge,
 * the port at the trailing edge, then the name over the subtitle in the room between. sizeHint and
 * paint use the same padding constants and fonts, so two text lines fit the hinted height.
 * badgeRect serves both paint and helpEvent, so the tooltip's hover area is exactly the drawn
 * badge.
 */
#include "window/SiteRowDelegate.h"

#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "runtime/SiteStatusLook.h"
#include "window/SiteListModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace qvrn {

namespace {

constexpr int verticalPadding = 4;
constexpr int sidePadding = 8;
constexpr int spacing = 10;
constexpr int lineSpacing = 2;

}  // namespace

QFont SiteRowDelegate::nameFont() {
    QFont font = Theme::font(TextStyle::body);
    font.setWeight(QFont::Medium);
    return font;
}

QSize SiteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // One name line, 2 px between lines, one caption line, 4 px padding above and below, plus 4 px
    // more.
    const int height = QFontMetrics(nameFont()).height() + lineSpacing +
                       QFontMetrics(Theme::font(TextStyle::caption)).height() + 2 * verticalPadding + 4;
    // Before the view has given the row a width, 220 is used.
    return {option.rect.width() > 0 ? option.rect.width() : 220, height};
}

QRect SiteRowDelegate::badgeRect(const QRect& row) {
    const QRect area = row.adjusted(sidePadding, verticalPadding, -sidePadding, -verticalPadding);
    // The badge's left edge is at sidePadding, and it is centred vertically within the padded
    // area.
    return {area.left(), area.center().y() - StatusBadge::extent / 2, StatusBadge::extent, StatusBadge::extent};
}

bool SiteRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    // Anything but a tooltip over the badge goes to the base class, which shows the row's
    // ToolTipRole text (the escaped name).
    if (event->type() != QEvent::ToolTip || !index.isValid() || !badgeRect(option.rect).contains(event->pos())) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const auto status = static_cast<SiteStatus>(index.data(SiteListModel::StatusRole).toInt());
    // Passing the badge rect makes the tooltip hide once the pointer leaves the badge.
    QToolTip::showText(event->globalPos(), siteStatusLook(status).word.toHtmlEscaped(), view->viewport(),
                       badgeRect(option.rect));
    return true;
}

void SiteRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // With the text cleared, the style draws only the background and selection, not the name a
    // second time.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette& palette = option.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // When selected, all three text colours are the highlighted text colour; otherwise the
    // subtitle uses the placeholder colour and the port uses that colour at 60% of its alpha.
    QColor secondary = selected ? primary : palette.color(QPalette::PlaceholderText);
    QColor tertiary = secondary;
    if (!selected) tertiary.setAlphaF(secondary.alphaF() * 0.6f);

    const QRect area = option.rect.adjusted(sidePadding, verticalPadding, -sidePadding, -verticalPadding);
    const auto status = static_cast<SiteStatus>(index.data(SiteListModel::StatusRole).toInt());
    const QRect badge = badgeRect(option.rect);
    StatusBadge::paint(*painter, badge, siteStatusLook(status), StatusBadge::pulsePhase());

    // save and restore keep the font and pen changes from leaking into later drawing with the same
    // painter.
    painter->save();
    const QFont portFont = Theme::font(TextStyle::caption, true);
    const QString port = index.data(SiteListModel::PortRole).toString();
    const int portWidth = QFontMetrics(portFont).horizontalAdvance(port);
    // The port is measured and placed first, so the name and subtitle get only the width left
    // over.
    const QRect portRect(area.right() - portWidth, area.top(), portWidth, area.height());
    painter->setFont(portFont);
    painter->setPen(tertiary);
    painter->drawText(portRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, port);

    // Starts the text just past the badge plus spacing, pulled back by half of whatever the
    // badge's extent exceeds 10. For example, an extent of 16 pulls it 3 px left.
    const int textLeft = badge.right() + 1 + spacing - (StatusBadge::extent - 10) / 2;
    // Clamped at 0, so a very narrow row never gives a negative width.
    const int textWidth = std::max(0, portRect.left() - spacing - textLeft);
    const QFont name = nameFont();
    const QFont caption = Theme::font(TextStyle::caption);
    const int nameHeight = QFontMetrics(name).height();
    const int captionHeight = QFontMetrics(caption).height();
    // Centres the two-line block. For example, with a centre y of 20 and heights 17 + 2 + 14 = 33,
    // top is 20 − 16 = 4.
    const int top = area.center().y() - (nameHeight + lineSpacing + captionHeight) / 2;

    painter->setFont(name);
    painter->setPen(primary);
    const QString title =
        QFontMetrics(name).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth);
    painter->drawText(QRect(textLeft, top, textWidth, nameHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    painter->setFont(caption);
    painter->setPen(secondary);
    const QString subtitle =
        QFontMetrics(caption).elidedText(index.data(SiteListModel::SubtitleRole).toString(), Qt::ElideRight, textWidth);
    painter->drawText(QRect(textLeft, top + nameHeight + lineSpacing, textWidth, captionHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, subtitle);
    painter->restore();
}

}  // namespace qvrn
