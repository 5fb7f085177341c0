/*
 * Draws the drift card: a header with the last check time and a check button, an error line,
 * notices, and a list of item rows. The constructor builds every widget once. It connects the
 * button to the controller's startCheck and the controller's changed() to render, so each state
 * change redraws the card. render sets texts and visibility from the controller's state.
 * rebuildList then replaces the list's rows: drifted items first, then a toggle that shows or
 * hides the in-sync ones.
 */
#include "panels/content/DriftReportView.h"

#include "kit/BusyButton.h"
#include "kit/CapsuleLabel.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/RelativeTimeLabel.h"
#include "kit/RoundedPanel.h"
#include "kit/SymbolLabel.h"
#include "kit/Theme.h"
#include "panels/content/DriftReportController.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

using Theme::plainLabel;

// Icon name per status; a value outside the four cases yields an empty name.
QString symbolOf(DriftStatus status) {
    switch (status) {
    case DriftStatus::inSync: return QStringLiteral("checkmark.circle.fill");
    case DriftStatus::modified: return QStringLiteral("exclamationmark.triangle.fill");
    case DriftStatus::localOnly: return QStringLiteral("laptopcomputer");
    case DriftStatus::remoteOnly: return QStringLiteral("globe");
    }
    return {};
}

// Same cases as symbolOf; a value outside them yields a default QColor.
QColor colourOf(DriftStatus status) {
    switch (status) {
    case DriftStatus::inSync: return Theme::runningGreen;
    case DriftStatus::modified: return Theme::busyOrange;
    case DriftStatus::localOnly: return Theme::purple;
    case DriftStatus::remoteOnly: return Theme::teal;
    }
    return {};
}

// Builds one list row: icon, elided name, kind capsule and a stretch, then an optional summary and
// the status label at the right.
QWidget* itemRow(const DriftItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("driftRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(SymbolLabel::pixmap(symbolOf(item.status), colourOf(item.status), 16));
    auto* name = new ElidedLabel(Qt::ElideRight, row);
    name->setObjectName("driftName");
    name->setFont(Theme::font(TextStyle::callout, true));
    name->setFullText(QString::fromStdString(item.name));
    auto* kind = new CapsuleLabel(QString::fromStdString(label(item.kind)), Theme::secondaryForeground(row), 0.15, row);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(kind);
    layout->addStretch(1);
    // Only modified items carry a summary, placed just before the status.
    if (item.status == DriftStatus::modified) {
        auto* summary = plainLabel(QString::fromStdString(item.summary()), TextStyle::caption, row);
        summary->setObjectName("driftSummary");
        Theme::setForeground(summary, Theme::busyOrange);
        layout->addWidget(summary);
    }
    auto* status = plainLabel(QString::fromStdString(label(item.status)), TextStyle::caption, row);
    status->setObjectName("driftStatus");
    // The fixed width keeps the status column aligned across rows whose summaries differ in
    // length.
    status->setFixedWidth(90);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Theme::setForeground(status, colourOf(item.status));
    layout->addWidget(status);
    return row;
}

}  // namespace

DriftReportView::DriftReportView(AppState& appState, const Site& site, QWidget* parent)
    : QWidget(parent), controller_(new DriftReportController(appState, site, this)) {
    auto* card = Card::filling(this, 12);
    QVBoxLayout* layout = card->contentLayout();

    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("Plugin & Theme Drift"), TextStyle::headline, card));
    header->addStretch();
    // Hidden by render until a check has finished.
    checkedLabel_ = new RelativeTimeLabel(RelativeTimeLabel::elapsed(QStringLiteral("Checked %1 ago")), card);
    checkedLabel_->setObjectName("checkedLabel");
    checkedLabel_->setFont(Theme::font(TextStyle::caption));
    Theme::setTertiaryForeground(checkedLabel_);
    header->addWidget(checkedLabel_);
    checkButton_ =
        new BusyButton(Icons::symbol(QStringLiteral("arrow.triangle.branch")), QStringLiteral("Check Drift"), card);
    checkButton_->setObjectName("checkButton");
    header->addWidget(checkButton_);
    layout->addLayout(header);

    errorLine_ = new SymbolLabel(QStringLiteral("xmark.circle.fill"), Theme::errorRed, TextStyle::caption, card);
    errorLine_->setObjectName("errorLine");
    layout->addWidget(errorLine_);

    introLabel_ = plainLabel(QStringLiteral("Compare local plugin and theme files against the remote to spot version "
                                            "drift before it bites."),
                             TextStyle::callout, card);
    introLabel_->setObjectName("introLabel");
    introLabel_->setWordWrap(true);
    Theme::setSecondaryForeground(introLabel_);
    layout->addWidget(introLabel_);
    emptyLabel_ = plainLabel(QStringLiteral("No plugins or themes found to compare."), TextStyle::callout, card);
    emptyLabel_->setObjectName("emptyLabel");
    Theme::setSecondaryForeground(emptyLabel_);
    layout->addWidget(emptyLabel_);
    allMatchLabel_ =
        new SymbolLabel(QStringLiteral("checkmark.circle.fill"), Theme::runningGreen, TextStyle::callout, card);
    allMatchLabel_->setObjectName("allMatchLabel");
    layout->addWidget(allMatchLabel_);

    list_ = new RoundedPanel(8, card);
    list_->setObjectName("driftList");
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    layout->addWidget(list_);
    layout->addStretch();

    connect(checkButton_, &QPushButton::clicked, controller_, &DriftReportController::startCheck);
    connect(controller_, &DriftReportController::changed, this, &DriftReportView::render);
    // The first render hides the error, notices and list, and shows only the intro.
    render();
}

const Site& DriftReportView::site() const { return controller_->site(); }

void DriftReportView::setSite(const Site& site) { controller_->setSite(site); }

void DriftReportView::render() {
    const bool checking = controller_->isChecking();
    const auto& items = controller_->items();
    checkedLabel_->setVisible(controller_->checkedAt().has_value());
    checkedLabel_->setTime(controller_->checkedAt());
    checkButton_->setBusy(checking);
    // Re-check once any report is held, even when the latest check failed and the older report
    // stays.
    checkButton_->setText(items ? QStringLiteral("Re-check") : QStringLiteral("Check Drift"));

    const auto& error = controller_->errorMessage();
    errorLine_->setVisible(error.has_value());
    if (error) errorLine_->setText(QString::fromStdString(*error));

    const bool drifted = !controller_->driftedItems().empty();
    // At most one of the intro, empty notice, all-match notice and list shows. The intro shows
    // only before any report and while not checking; while a first check runs, none of them shows.
    introLabel_->setVisible(!items && !checking);
    emptyLabel_->setVisible(items && items->empty());
    allMatchLabel_->setVisible(items && !items->empty() && !drifted);
    if (items) {
        // Counts every item: a report of 3 themes and 4 plugins, all in sync, reads "All 7 plugins
        // and themes match the remote."
        allMatchLabel_->setText("All " + QString::number(items->size()) + " plugins and themes match the remote.");
    }
    list_->setVisible(items && drifted);
    // The list is rebuilt even while hidden, so rows of an older report are removed.
    rebuildList();
}

void DriftReportView::rebuildList() {
    // Later, not now: the in-sync toggle that asked for this redraw is among them.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once so the old row leaves the view before its deferred deletion.
            widget->hide();
            widget->deleteLater();
        }
        // Deleting the layout item does not delete its widget, which is why the widget is handled
        // above.
        delete item;
    }
    const auto drifted = controller_->driftedItems();
    // With nothing drifted, no toggle is built, even when in-sync items exist.
    if (drifted.empty()) return;
    for (std::size_t i = 0; i < drifted.size(); ++i) {
        listLayout_->addWidget(itemRow(drifted[i], list_));
        // Hairlines go between drifted rows only: 3 drifted items get 2 dividers.
        if (i + 1 < drifted.size()) listLayout_->addWidget(new Divider(list_, Divider::Look::hairline));
    }
    const auto inSync = controller_->inSyncItems();
    if (inSync.empty()) return;
    // Separates the last drifted row from the in-sync toggle.
    listLayout_->addWidget(new Divider(list_, Divider::Look::hairline));
    auto* toggle = new QToolButton(list_);
    toggle->setObjectName("inSyncToggle");
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The chevron points down while the in-sync rows are shown.
    toggle->setIcon(
        Icons::symbol(controller_->showInSync() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right")));
    toggle->setIconSize({10, 10});
    toggle->setText(QString::number(inSync.size()) + " in sync");
    toggle->setFont(Theme::font(TextStyle::caption));
    Theme::setForeground(toggle, Theme::secondaryForeground(toggle));
    auto* toggleLine = new QWidget(list_);
    auto* toggleLayout = new QHBoxLayout(toggleLine);
    toggleLayout->setContentsMargins(6, 2, 12, 2);
    toggleLayout->addWidget(toggle);
    toggleLayout->addStretch();
    listLayout_->addWidget(toggleLine);
    // Each rebuild makes a new toggle, so this connection goes with it. A click flips showInSync,
    // and the changed() that follows rebuilds the list.
    connect(toggle, &QToolButton::clicked, controller_, &DriftReportController::toggleInSync);
    if (!controller_->showInSync()) return;
    // In-sync rows follow the toggle with no dividers between them.
    for (const auto& item : inSync) listLayout_->addWidget(itemRow(item, list_));
}

}  // namespace qvrn
