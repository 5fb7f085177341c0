/*
 * Builds the Content card and keeps it in step with ContentBrowserController. The controller's
 * changed signal re-renders visibility and texts, and rowsChanged hands the search-filtered rows
 * to ContentRowModel. The model's insert, remove, move and data-change signals are mirrored one by
 * one onto rowViews_ and the list layout, so views follow the model's order without all being
 * rebuilt. Row views pass push and pull requests to the controller with this widget as the dialog
 * parent. The controller's first load waits until the widget is shown.
 */
#include "panels/content/ContentBrowser.h"

#include "kit/Card.h"
#include "kit/Icons.h"
#include "kit/PopUpPicker.h"
#include "kit/RoundedPanel.h"
#include "kit/Spinner.h"
#include "kit/SymbolLabel.h"
#include "kit/Theme.h"
#include "panels/content/ContentBrowserController.h"
#include "panels/content/ContentRowModel.h"
#include "panels/content/ContentRowView.h"
#include "runtime/AppState.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvrn {

using Theme::plainLabel;

// Controller and model are QObject children of this widget and are deleted with it.
ContentBrowser::ContentBrowser(AppState& appState, const Site& site, QWidget* parent)
    : QWidget(parent),
      controller_(new ContentBrowserController(appState, site, this)),
      model_(new ContentRowModel(this)) {
    auto* card = Card::filling(this, 12);
    QVBoxLayout* layout = card->contentLayout();

    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("Content"), TextStyle::headline, card));
    header->addStretch();
    refreshButton_ = new QToolButton(card);
    refreshButton_->setObjectName("refreshButton");
    refreshButton_->setAutoRaise(true);
    refreshButton_->setIcon(Icons::symbol(QStringLiteral("arrow.clockwise")));
    refreshButton_->setToolTip(QStringLiteral("Refresh"));
    refreshButton_->setAccessibleName(QStringLiteral("Refresh"));
    header->addWidget(refreshButton_);
    layout->addLayout(header);

    stoppedHint_ = plainLabel(QStringLiteral("Start the site to browse and sync individual pages and posts."),
                              TextStyle::callout, card);
    stoppedHint_->setObjectName("stoppedHint");
    stoppedHint_->setWordWrap(true);
    Theme::setSecondaryForeground(stoppedHint_);
    layout->addWidget(stoppedHint_);
    // The running section must exist before render() runs at the end of the constructor, since
    // render reads all of its widgets.
    buildRunningSection(layout);
    // Extra height goes below the content, not between its parts.
    layout->addStretch();

    connect(refreshButton_, &QToolButton::clicked, controller_, &ContentBrowserController::load);
    connect(controller_, &ContentBrowserController::changed, this, &ContentBrowser::render);
    // Each change of items or search text replaces the model's rows. The model's signals connected
    // below are then what add, drop, move or refresh the row views.
    connect(controller_, &ContentBrowserController::rowsChanged, this,
            [this] { model_->setRows(controller_->filteredRows()); });
    connect(model_, &ContentRowModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insertRows(first, last); });
    connect(model_, &ContentRowModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeRows(first, last); });
    connect(model_, &ContentRowModel::rowsMoved, this,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int to) { moveRow(from, to); });
    connect(model_, &ContentRowModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) { refreshRows(first.row(), last.row()); });
    // The first render sets every part's visibility before the widget is shown. For a stopped
    // site, for example, only the hint shows.
    render();
}

// Everything that is shown only while the site runs sits in one widget, so render() hides all of
// it with one call.
void ContentBrowser::buildRunningSection(QVBoxLayout* card) {
    runningSection_ = new QWidget(this);
    auto* layout = new QVBoxLayout(runningSection_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* filterBar = new QHBoxLayout;
    filterBar->setSpacing(12);
    typePicker_ = new PopUpPicker(runningSection_);
    typePicker_->setObjectName("typePicker");
    typePicker_->setAccessibleName(QStringLiteral("Type"));
    typePicker_->setMaximumWidth(220);
    typePicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filterField_ = new QLineEdit(runningSection_);
    filterField_->setObjectName("filterField");
    filterField_->setPlaceholderText(QStringLiteral("Filter by title or slug"));
    filterField_->setMaximumWidth(240);
    filterSpinner_ = new Spinner(runningSection_);
    filterBar->addWidget(typePicker_);
    // The filter field takes the bar's spare width up to 240 px, and the trailing stretch takes
    // the rest.
    filterBar->addWidget(filterField_, 1);
    filterBar->addWidget(filterSpinner_);
    filterBar->addStretch();
    layout->addLayout(filterBar);

    loadingLine_ = new QWidget(runningSection_);
    loadingLine_->setObjectName("loadingLine");
    auto* loading = new QHBoxLayout(loadingLine_);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(8);
    loading->addWidget(new Spinner(loadingLine_));
    auto* loadingText = plainLabel(QStringLiteral("Loading content…"), TextStyle::callout, loadingLine_);
    Theme::setSecondaryForeground(loadingText);
    loading->addWidget(loadingText);
    loading->addStretch();
    layout->addWidget(loadingLine_);

    emptyLabel_ = plainLabel({}, TextStyle::callout, runningSection_);
    emptyLabel_->setObjectName("emptyLabel");
    Theme::setSecondaryForeground(emptyLabel_);
    layout->addWidget(emptyLabel_);

    // Why the rows' buttons are off, where the user looks for them.
    waitLine_ = new SymbolLabel(QStringLiteral("clock.arrow.circlepath"), Theme::busyOrange, TextStyle::caption,
                                runningSection_);
    waitLine_->setObjectName("waitLine");
    layout->addWidget(waitLine_);

    // Holds the row views at zero spacing, in model order; each row draws its own divider.
    list_ = new RoundedPanel(8, runningSection_);
    list_->setObjectName("itemList");
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    layout->addWidget(list_);

    auto* footer = new QVBoxLayout;
    footer->setSpacing(6);
    statusLine_ = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), Theme::runningGreen, TextStyle::caption,
                                  runningSection_);
    statusLine_->setObjectName("statusLine");
    errorLine_ =
        new SymbolLabel(QStringLiteral("xmark.circle.fill"), Theme::errorRed, TextStyle::caption, runningSection_);
    errorLine_->setObjectName("errorLine");
    auto* note = plainLabel(QStringLiteral("Single-item sync transfers the page/post record, its custom fields, and "
                                           "its categories/tags. Media files it references are synced separately via "
                                           "Uploads."),
                            TextStyle::caption2, runningSection_);
    note->setWordWrap(true);
    Theme::setTertiaryForeground(note);
    footer->addWidget(statusLine_);
    footer->addWidget(errorLine_);
    footer->addWidget(note);
    layout->addLayout(footer);
    card->addWidget(runningSection_);

    // syncTypes clears and refills the picker, which fires this signal, with -1 on clear. The flag
    // keeps those index changes from reaching the controller as a user choice, which would start a
    // listing.
    connect(typePicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (updatingTypes_ || index < 0) return;
        controller_->setSelectedType(typePicker_->itemData(index).toString().toStdString());
    });
    connect(filterField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { controller_->setSearchText(text.toStdString()); });
}

const Site& ContentBrowser::site() const { return controller_->site(); }

void ContentBrowser::setSite(const Site& site) { controller_->setSite(site); }

void ContentBrowser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The controller may start its first listing only once it knows the card has appeared.
    controller_->appear();
}

// Rebuilds the picker from the controller's types. A type labelled "Posts" with count 12 shows
// "Posts (12)" and carries its name as item data. When the selected name is not listed, the index
// stays -1 and no type shows as chosen.
void ContentBrowser::syncTypes() {
    updatingTypes_ = true;
    typePicker_->clear();
    int selected = -1;
    for (const auto& type : controller_->types()) {
        const QString text = QString::fromStdString(type.label) + " (" + QString::number(type.count) + ")";
        typePicker_->addItem(text, QString::fromStdString(type.name));
        if (type.name == controller_->selectedType()) selected = typePicker_->count() - 1;
    }
    typePicker_->setCurrentIndex(selected);
    updatingTypes_ = false;
}

void ContentBrowser::render() {
    const bool running = controller_->isRunning();
    const bool loading = controller_->isLoading();
    refreshButton_->setVisible(running);
    refreshButton_->setEnabled(!loading);
    stoppedHint_->setVisible(!running);
    runningSection_->setVisible(running);

    // The picker is rebuilt only when a type's name, label or count, or the selection, differs. A
    // render with unchanged types leaves the picker alone.
    bool typesDiffer = typePicker_->count() != static_cast<int>(controller_->types().size());
    for (int i = 0; !typesDiffer && i < typePicker_->count(); ++i) {
        const auto& type = controller_->types()[static_cast<std::size_t>(i)];
        typesDiffer =
            typePicker_->itemData(i).toString().toStdString() != type.name ||
            typePicker_->itemText(i) != QString::fromStdString(type.label) + " (" + QString::number(type.count) + ")";
    }
    const QString selected = QString::fromStdString(controller_->selectedType());
    if (typesDiffer || typePicker_->currentData().toString() != selected) syncTypes();

    const bool noRows = controller_->rows().empty();
    filterSpinner_->setVisible(loading);
    // The full loading line shows only when there are no rows; with rows on show, the small
    // spinner beside the filter alone marks a reload.
    loadingLine_->setVisible(loading && noRows);
    // Only a site that answered can be said to hold none; with neither, the error says why.
    const bool local = controller_->localListed();
    const bool remote = controller_->remoteListed();
    emptyLabel_->setVisible(!loading && noRows && (local || remote));
    // With the label "Pages" and only the local site listed, this reads "No pages found on the
    // local site." When neither site listed, the label is hidden anyway.
    emptyLabel_->setText("No " + QString::fromStdString(controller_->selectedTypeLabel()).toLower() + " found " +
                         (local && remote ? "on either site."
                          : local         ? "on the local site."
                                          : "on the remote site."));
    // This tests all rows, not the filtered ones. A filter that matches nothing leaves the list
    // shown, but with no views.
    list_->setVisible(!noRows);

    const auto& status = controller_->statusMessage();
    statusLine_->setVisible(status.has_value());
    if (status) statusLine_->setText(QString::fromStdString(*status));
    const auto& error = controller_->errorMessage();
    errorLine_->setVisible(error.has_value());
    if (error) errorLine_->setText(QString::fromStdString(*error));
    // An empty string stands for no reason; it both hides the wait line and re-enables the rows'
    // buttons.
    const QString wait = QString::fromStdString(controller_->waitReason().value_or(""));
    waitLine_->setVisible(!wait.isEmpty());
    waitLine_->setText(wait);
    // Each render pushes the busy item and the wait reason to every row. Rows therefore react when
    // another pane's transfer or database operation begins.
    for (auto* view : rowViews_) {
        view->setBusyItem(controller_->busyItemID());
        view->setWaitReason(wait);
    }
}

void ContentBrowser::insertRows(int first, int last) {
    for (int i = first; i <= last; ++i) {
        // Inserting at the model's index in both the layout and the vector keeps rowViews_[i] the
        // view of model row i.
        auto* view = new ContentRowView(model_->rowAt(i), list_);
        view->setBusyItem(controller_->busyItemID());
        view->setWaitReason(QString::fromStdString(controller_->waitReason().value_or("")));
        connect(view, &ContentRowView::pullRequested, this,
                [this](const ContentRow& row) { controller_->requestPull(row, this); });
        connect(view, &ContentRowView::pushRequested, this,
                [this](const ContentRow& row) { controller_->requestPush(row, this); });
        listLayout_->insertWidget(i, view);
        rowViews_.insert(rowViews_.begin() + i, view);
    }
    finishRowChange();
}

void ContentBrowser::removeRows(int first, int last) {
    // Working from last to first keeps the lower indices valid while erasing. Deleting a widget
    // also takes it out of the layout.
    for (int i = last; i >= first; --i) {
        delete rowViews_[static_cast<std::size_t>(i)];
        rowViews_.erase(rowViews_.begin() + i);
    }
    finishRowChange();
}

void ContentBrowser::moveRow(int from, int to) {
    // Qt names the destination before the move; after taking the row out it shifts by one.
    const int target = to > from ? to - 1 : to;
    ContentRowView* view = rowViews_[static_cast<std::size_t>(from)];
    rowViews_.erase(rowViews_.begin() + from);
    rowViews_.insert(rowViews_.begin() + target, view);
    listLayout_->removeWidget(view);
    listLayout_->insertWidget(target, view);
    finishRowChange();
}

void ContentBrowser::refreshRows(int first, int last) {
    // The views are kept; only their rows are replaced.
    for (int i = first; i <= last; ++i) rowViews_[static_cast<std::size_t>(i)]->setRow(model_->rowAt(i));
}

void ContentBrowser::finishRowChange() {
    // Only the last row has no divider: with three rows, rows 0 and 1 show one. render() then
    // re-checks the list's and labels' visibility for the new count.
    for (std::size_t i = 0; i < rowViews_.size(); ++i) rowViews_[i]->setDividerVisible(i + 1 < rowViews_.size());
    render();
}

}  // namespace qvrn
