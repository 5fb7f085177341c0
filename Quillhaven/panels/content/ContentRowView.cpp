/*
 * Draws one content browser row as a widget. It shows a sync-state icon, the title with slug, a
 * status capsule and a slug-mismatch note. It also shows both sites' modification times, a state
 * badge, and pull and push buttons that give way to a spinner while the row's item transfers. The
 * constructor builds the widgets once. setRow redraws everything through refresh, while
 * setBusyItem and setWaitReason only redo the action column through updateButtons. A click emits
 * pullRequested or pushRequested with the row as last set; the view starts nothing itself. The
 * static mappings give every row the same symbol, colour, tooltip and badge text for a state.
 */
#include "panels/content/ContentRowView.h"

#include "kit/CapsuleLabel.h"
#include "kit/Divider.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/RelativeTimeLabel.h"
#include "kit/Spinner.h"
#include "kit/StatusSymbol.h"
#include "kit/SymbolLabel.h"
#include "kit/Theme.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace qvrn {

namespace {

using State = ContentRow::SyncState;

using Theme::plainLabel;

// A missing side, or a time below 1 (0 being what a missing side counts as), shows a dash.
// Otherwise the stored value is read as a count of seconds. Both branches set the foreground,
// because the label is reused across refreshes.
void showTime(RelativeTimeLabel* label, const std::optional<ContentItemSummary>& item) {
    if (!item || item->modified_gmt < 1) {
        label->setTime(std::nullopt, QStringLiteral("—"));
        Theme::setTertiaryForeground(label);
        return;
    }
    Theme::setSecondaryForeground(label);
    label->setTime(TimePoint(std::chrono::seconds(item->modified_gmt)));
}

// Drawn in its tint, so Pull and Push read apart under every icon theme.
QToolButton* actionButton(StatusSymbol::Glyph glyph, const QColor& tint, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(QIcon(StatusSymbol::outlinedCircle(glyph, tint, 18)));
    button->setIconSize({18, 18});
    return button;
}

// The widest text each column can show, so the columns line up from row to row and take
// no more than that: fixed frames left a narrow window's titles a few letters beside
// empty space.
int timesWidth() {
    // The result is the "Remote" caption, plus the 4 px spacing each time line sets, plus the
    // widest sample, plus 2 px of slack. Example: a 40 px caption and an 80 px widest sample give
    // 126.
    const QFontMetrics metrics(Theme::font(TextStyle::caption2));
    int widest = 0;
    for (const char* sample : {"59 minutes ago", "59 seconds ago", "23 hours ago", "11 months ago", "99 years ago"}) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(sample)));
    }
    return metrics.horizontalAdvance(QStringLiteral("Remote")) + 4 + widest + 2;
}

// Measures every badge text. A state added to the enumeration must also be listed here, or its
// badge may be clipped by the fixed width.
int badgeWidth() {
    const QFontMetrics metrics(Theme::font(TextStyle::caption));
    int widest = 0;
    for (const State state :
         {State::localOnly, State::remoteOnly, State::localNewer, State::remoteNewer, State::inSync, State::mismatch}) {
        widest = std::max(widest, metrics.horizontalAdvance(ContentRowView::badge(state)));
    }
    return widest + 2;
}

}  // namespace

// Every enumerator returns inside the switch. The empty value after it, here and in the three
// mappings below, is only reached for a value outside the enumeration.
QString ContentRowView::symbolName(State state) {
    switch (state) {
    case State::localOnly: return QStringLiteral("laptopcomputer");
    case State::remoteOnly: return QStringLiteral("globe");
    case State::localNewer: return QStringLiteral("arrow.up.circle.fill");
    case State::remoteNewer: return QStringLiteral("arrow.down.circle.fill");
    case State::inSync: return QStringLiteral("checkmark.circle.fill");
    case State::mismatch: return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

// localNewer and mismatch share busyOrange, so only the icon and the badge text tell them apart.
QColor ContentRowView::colour(State state) {
    switch (state) {
    case State::localOnly: return Theme::purple;
    case State::remoteOnly: return Theme::teal;
    case State::localNewer: return Theme::busyOrange;
    case State::remoteNewer: return Theme::blue;
    case State::inSync: return Theme::runningGreen;
    case State::mismatch: return Theme::busyOrange;
    }
    return {};
}

QString ContentRowView::tooltip(State state) {
    switch (state) {
    case State::localOnly: return QStringLiteral("Exists only on the local site");
    case State::remoteOnly: return QStringLiteral("Exists only on the remote site");
    case State::localNewer: return QStringLiteral("Local version is more recent");
    case State::remoteNewer: return QStringLiteral("Remote version is more recent");
    case State::inSync: return QStringLiteral("Same modification time on both sites");
    case State::mismatch:
        return QStringLiteral("The item at this ID has a different slug on the remote — it may be a different page");
    }
    return {};
}

QString ContentRowView::badge(State state) {
    switch (state) {
    case State::localOnly: return QStringLiteral("Local only");
    case State::remoteOnly: return QStringLiteral("Remote only");
    case State::localNewer: return QStringLiteral("Local newer");
    case State::remoteNewer: return QStringLiteral("Remote newer");
    case State::inSync: return QStringLiteral("In sync");
    case State::mismatch: return QStringLiteral("Mismatch");
    }
    return {};
}

// The layout gives the title block stretch 1, so it takes whatever width the fixed-width times,
// badge and action columns leave. The closing refresh fills every widget from the row.
ContentRowView::ContentRowView(const ContentRow& row, QWidget* parent) : QWidget(parent), row_(row) {
    stateIcon_ = new QLabel(this);
    stateIcon_->setFixedWidth(20);
    stateIcon_->setAlignment(Qt::AlignCenter);

    title_ = new ElidedLabel(Qt::ElideRight, this);
    title_->setObjectName("rowTitle");
    title_->setFont(Theme::font(TextStyle::callout));
    slug_ = new ElidedLabel(Qt::ElideMiddle, this);
    slug_->setObjectName("rowSlug");
    slug_->setFont(Theme::font(TextStyle::caption, true));
    Theme::setSecondaryForeground(slug_);
    // Beside a status capsule the slug keeps a few letters rather than vanishing.
    slug_->setMinimumWidth(QFontMetrics(slug_->font()).horizontalAdvance(QStringLiteral("wxyz") + QChar(0x2026)));
    status_ = new CapsuleLabel({}, Theme::busyOrange, 0.15, this);
    mismatch_ = new ElidedLabel(Qt::ElideMiddle, this);
    mismatch_->setObjectName("slugMismatch");
    mismatch_->setFont(Theme::font(TextStyle::caption2));
    Theme::setForeground(mismatch_, Theme::busyOrange);
    auto* detail = new QHBoxLayout;
    detail->setSpacing(8);
    detail->addWidget(slug_);
    detail->addWidget(status_);
    detail->addWidget(mismatch_);
    detail->addStretch();
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    titleBlock->addWidget(title_);
    titleBlock->addLayout(detail);

    auto* times = new QWidget(this);
    times->setFixedWidth(timesWidth());
    auto* timesLayout = new QVBoxLayout(times);
    timesLayout->setContentsMargins(0, 0, 0, 0);
    timesLayout->setSpacing(2);
    // `value` is a reference to the member pointer, so each call sets localTime_ or remoteTime_.
    // The leading stretch pushes caption and time to the right edge, so the times line up across
    // rows.
    const auto timeLine = [&](const QString& name, RelativeTimeLabel*& value) {
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->addStretch();
        auto* label = plainLabel(name, TextStyle::caption2, times);
        Theme::setTertiaryForeground(label);
        value = new RelativeTimeLabel(RelativeTimeLabel::elapsed(QStringLiteral("%1 ago")), times);
        value->setFont(Theme::font(TextStyle::caption2));
        line->addWidget(label);
        line->addWidget(value);
        timesLayout->addLayout(line);
    };
    timeLine(QStringLiteral("Local"), localTime_);
    timeLine(QStringLiteral("Remote"), remoteTime_);

    badge_ = plainLabel({}, TextStyle::caption, this);
    badge_->setObjectName("rowBadge");
    badge_->setFixedWidth(badgeWidth());

    // The fixed width keeps the columns from shifting when the buttons swap for the spinner.
    actions_ = new QStackedWidget(this);
    actions_->setFixedWidth(58);
    auto* buttons = new QWidget(actions_);
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->setSpacing(4);
    pullButton_ = actionButton(StatusSymbol::Glyph::arrowDown, Theme::blue, QStringLiteral("pullButton"), buttons);
    pushButton_ = actionButton(StatusSymbol::Glyph::arrowUp, Theme::busyOrange, QStringLiteral("pushButton"), buttons);
    buttonsLayout->addWidget(pullButton_);
    buttonsLayout->addWidget(pushButton_);
    auto* spinnerBox = new QWidget(actions_);
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(new Spinner(spinnerBox), 0, Qt::AlignCenter);
    // The insertion order makes the buttons page 0 and the spinner page 1, which is what
    // updateButtons selects by.
    actions_->addWidget(buttons);
    actions_->addWidget(spinnerBox);
    // The lambdas read row_ at click time, so after setRow the signal carries the new row.
    connect(pullButton_, &QToolButton::clicked, this, [this] { emit pullRequested(row_); });
    connect(pushButton_, &QToolButton::clicked, this, [this] { emit pushRequested(row_); });

    auto* line = new QHBoxLayout;
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(12);
    line->addWidget(stateIcon_);
    line->addLayout(titleBlock, 1);
    line->addWidget(times);
    line->addWidget(badge_);
    line->addWidget(actions_);

    divider_ = new Divider(this, Divider::Look::hairline);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(line);
    outer->addWidget(divider_);
    refresh();
}

void ContentRowView::setRow(const ContentRow& row) {
    row_ = row;
    refresh();
}

void ContentRowView::setDividerVisible(bool visible) { divider_->setVisible(visible); }

// The state is computed once, and the icon, tooltip, mismatch note and badge all follow from it.
void ContentRowView::refresh() {
    const State state = row_.syncState();
    const int iconSize = 16;
    stateIcon_->setPixmap(SymbolLabel::pixmap(symbolName(state), colour(state), iconSize));
    stateIcon_->setToolTip(tooltip(state));
    title_->setFullText(QString::fromStdString(row_.displayTitle()));
    const QString slug = QString::fromStdString(row_.slug());
    slug_->setFullText(slug);
    slug_->setVisible(!slug.isEmpty());  // a draft often has none: its room goes to the rest
    const QString status = QString::fromStdString(row_.status());
    status_->setText(status);
    // Hidden when empty or "publish", so only the other statuses show a capsule.
    status_->setVisible(!status.isEmpty() && status != QStringLiteral("publish"));
    const bool mismatch = state == State::mismatch;
    mismatch_->setVisible(mismatch);
    // Dereferencing remote holds here because syncState returns mismatch only when both sides
    // exist.
    if (mismatch)
        mismatch_->setFullText(QStringLiteral("different slug on remote: ") +
                               QString::fromStdString(row_.remote->slug));
    showTime(localTime_, row_.local);
    showTime(remoteTime_, row_.remote);
    badge_->setText(badge(state));
    Theme::setForeground(badge_, colour(state));
    // Runs last, since which buttons can be enabled depends on the sides of the new row.
    updateButtons();
}

// Unlike setWaitReason, there is no equality check, so each call redoes the buttons.
void ContentRowView::setBusyItem(const std::optional<std::int64_t>& busyID) {
    busyID_ = busyID;
    updateButtons();
}

// An unchanged reason skips a redundant update of the buttons.
void ContentRowView::setWaitReason(const QString& reason) {
    if (reason == waitReason_) return;
    waitReason_ = reason;
    updateButtons();
}

// Example: with busy ID 7, row 7 shows the spinner and row 9 keeps its buttons but disables them,
// because any busy item of the site blocks every row. Pull needs a remote side and push needs a
// local one. A non-empty wait reason disables both buttons and replaces both tooltips.
void ContentRowView::updateButtons() {
    actions_->setCurrentIndex(busyID_ == row_.id ? 1 : 0);
    const bool free = !busyID_ && waitReason_.isEmpty();
    pullButton_->setEnabled(row_.remote.has_value() && free);
    pushButton_->setEnabled(row_.local.has_value() && free);
    const QString pull = row_.local ? QStringLiteral("Pull: overwrite local with remote version")
                                    : QStringLiteral("Pull: create locally from remote");
    const QString push = row_.remote ? QStringLiteral("Push: overwrite remote with local version (backup created)")
                                     : QStringLiteral("Push: create on remote from local");
    pullButton_->setToolTip(waitReason_.isEmpty() ? pull : waitReason_);
    pushButton_->setToolTip(waitReason_.isEmpty() ? push : waitReason_);
    // Screen readers get the wait reason, which is empty while the buttons are usable.
    pullButton_->setAccessibleDescription(waitReason_);
    pushButton_->setAccessibleDescription(waitReason_);
}

}  // namespace qvrn
