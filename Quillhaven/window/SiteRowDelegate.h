#pragma once

#include <QStyledItemDelegate>

namespace qvrn {

// Draws one row of the site list: the status badge, the name over "Apache • PHP 8.3", and
// the HTTP port at the trailing edge. The name is cut at its end when room runs short; the
// subtitle and the port keep their places.
class SiteRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Over the badge the tooltip names the status; elsewhere on the row, the site.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // Where the badge sits in a row.
    static QRect badgeRect(const QRect& row);

    static QFont nameFont();
};

}  // namespace qvrn
