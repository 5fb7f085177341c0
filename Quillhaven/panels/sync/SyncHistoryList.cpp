/*
 * Builds one site's history card: a header with the Show All toggle, a placeholder for an empty
 * history, and a framed column of rows, one per visible entry. The widget owns a
 * SyncHistoryController and rebuilds every row from scratch on each of its changed signals. Each
 * row shows a status icon chosen from success and kind, a two-line summary, a kind badge, an
 * optional error text and backup button, and a relative time.
 */
#include "panels/sync/SyncHistoryList.h"

#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/LineLimitedLabel.h"
#include "kit/PlainToolTip.h"
#include "kit/RelativeTime.h"
#include "kit/RelativeTimeLabel.h"
#include "kit/StatusSymbol.h"
#include "kit/Theme.h"
#include "runtime/AppState.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

using Theme::plainLabel;

struct StatusIcon {
    QString symbol;
    StatusSymbol::Glyph glyph;
    QColor colour;
};

// Failure is checked before kind, so a failed push gets the red cross, not the orange arrow. Any
// successful kind for which isPush is false gets the blue down arrow.
StatusIcon statusIcon(const SyncHistoryEntry& entry) {
    if (!entry.success) return {QStringLiteral("xmark.circle.fill"), StatusSymbol::Glyph::cross, Theme::errorRed};
    if (isPush(entry.kind)) {
        return {QStringLiteral("arrow.up.circle.fill"), StatusSymbol::Glyph::arrowUp, Theme::busyOrange};
    }
    return {QStringLiteral("arrow.down.circle.fill"), StatusSymbol::Glyph::arrowDown, Theme::blue};
}

}  // namespace

SyncHistoryList::SyncHistoryList(AppState& appState, const Site& site, QWidget* parent)
    : QWidget(parent), controller_(appState, site) {
    auto* card = Card::filling(this, 12);

    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("Sync History"), TextStyle::headline, card));
    header->addStretch(1);
    toggle_ = new QPushButton(card);
    toggle_->setObjectName(QStringLiteral("showAllButton"));
    toggle_->setFlat(true);
    toggle_->setFont(Theme::font(TextStyle::caption));
    header->addWidget(toggle_);
    card->contentLayout()->addLayout(header);
    // The click only flips the controller's flag. The changed signal that follows triggers the
    // rebuild that relabels the button.
    connect(toggle_, &QPushButton::clicked, this, [this] { controller_.toggleShowAll(); });

    empty_ = plainLabel(QStringLiteral("No sync operations recorded yet. Pushes and pulls will appear here with "
                                       "their remote backup IDs."),
                        TextStyle::callout, card);
    empty_->setObjectName(QStringLiteral("emptyHistory"));
    empty_->setWordWrap(true);
    Theme::setSecondaryForeground(empty_);
    card->contentLayout()->addWidget(empty_);

    list_ = new QFrame(card);
    list_->setObjectName(QStringLiteral("historyRows"));
    list_->setStyleSheet(QStringLiteral("#historyRows { background: palette(window); border-radius: 8px; }"));
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    card->contentLayout()->addWidget(list_);

    connect(&controller_, &SyncHistoryController::changed, this, &SyncHistoryList::rebuildRows);
    // Built once before any read, so the empty text shows until the first load emits changed.
    rebuildRows();
    controller_.loadEntries();
}

void SyncHistoryList::setSite(const Site& site) { controller_.setSite(site); }

void SyncHistoryList::rebuildRows() {
    const bool empty = controller_.entries().empty();
    // Up to shortListLength entries the toggle is hidden, so its title is set but not seen.
    toggle_->setVisible(controller_.hasToggle());
    toggle_->setText(controller_.toggleTitle());
    empty_->setVisible(empty);
    list_->setVisible(!empty);

    // Taking index 0 until it returns null empties the layout whatever its length. Each widget is
    // deleted along with its item, dividers included.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto visible = controller_.visibleEntries();
    for (std::size_t i = 0; i < visible.size(); ++i) {
        rows_->addWidget(makeRow(visible[i], list_));
        // Dividers go only between rows: 3 visible entries give 3 rows and 2 dividers.
        if (i + 1 < visible.size()) rows_->addWidget(new Divider(list_, Divider::Look::hairline));
    }
}

QWidget* SyncHistoryList::makeRow(const SyncHistoryEntry& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("historyRow"));
    // The entry id, and below it the icon's symbol name and colour, are stored as properties, so
    // they can be read back from the widget tree.
    row->setProperty("entryID", QString::fromStdString(entry.id));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);

    const StatusIcon status = statusIcon(entry);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("statusIcon"));
    icon->setProperty("symbol", status.symbol);
    icon->setProperty("colour", status.colour.name());
    // A 16-pixel circle inside a label fixed at 20 wide, so icons line up whatever the glyph.
    icon->setPixmap(StatusSymbol::filledCircle(status.glyph, status.colour, 16));
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    icon->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* summary = new LineLimitedLabel(2, row);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setFont(Theme::font(TextStyle::callout));
    summary->setFullText(QString::fromStdString(entry.summary));
    text->addWidget(summary);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(8);
    auto* badge = plainLabel(QString::fromStdString(displayName(entry.kind)), TextStyle::caption2, row);
    badge->setObjectName(QStringLiteral("kindBadge"));
    // The secondary colour is read from this widget each time a row is built.
    const QColor secondary = Theme::secondaryForeground(this);
    // Example: a secondary colour of #808080 gives text colour #808080 on the background rgba(128,
    // 128, 128, 15%).
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 15%); border-radius: 6px; "
                                        "padding: 1px 5px; }")
                             .arg(secondary.name())
                             .arg(secondary.red())
                             .arg(secondary.green())
                             .arg(secondary.blue()));
    tags->addWidget(badge);
    // Only an entry with an error message gets the red label, which takes the spare width (stretch
    // 1) ahead of the trailing stretch.
    if (entry.errorMessage) {
        auto* error = new ElidedLabel(Qt::ElideRight, row);
        error->setObjectName(QStringLiteral("errorMessage"));
        error->setFont(Theme::font(TextStyle::caption2));
        error->setFullText(QString::fromStdString(*entry.errorMessage));
        QPalette red = error->palette();
        red.setColor(QPalette::WindowText, Theme::errorRed);
        error->setPalette(red);
        tags->addWidget(error, 1);
    }
    tags->addStretch(0);
    text->addLayout(tags);
    layout->addLayout(text, 1);

    // The button shows the backup ID itself. The lambda holds its own copy of the ID, so a click
    // still copies it after the entry list has been replaced.
    if (entry.backupID) {
        const QString backupID = QString::fromStdString(*entry.backupID);
        auto* backup = new QPushButton(Icons::symbol(QStringLiteral("arrow.counterclockwise.circle")), backupID, row);
        backup->setObjectName(QStringLiteral("backupButton"));
        backup->setFlat(true);
        backup->setFont(Theme::font(TextStyle::caption2, true));
        backup->setToolTip(QStringLiteral("Remote backup created before this operation — click to copy its ID"));
        connect(backup, &QPushButton::clicked, this, [backupID] { SyncHistoryController::copyToPasteboard(backupID); });
        layout->addWidget(backup, 0, Qt::AlignTop);
    }

    // The label gets the text function and the entry's date; the fixed width of 90 keeps the time
    // column aligned across rows.
    auto* time = new RelativeTimeLabel(&RelativeTime::text, row);
    time->setFont(Theme::font(TextStyle::caption2));
    time->setTime(entry.date);
    time->setObjectName(QStringLiteral("relativeTime"));
    time->setFixedWidth(90);
    time->setAlignment(Qt::AlignRight | Qt::AlignTop);
    time->setContentsMargins(0, 2, 0, 0);
    Theme::setTertiaryForeground(time);
    layout->addWidget(time, 0, Qt::AlignTop);
    return row;
}

}  // namespace qvrn
