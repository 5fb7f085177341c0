/*
 * Builds the progress panel for one sync: a header with a phase icon or spinner, phase text and
 * file counter, then the bar, the current file, the byte counter, the error and a collapsible log
 * list. refresh reads everything from a SyncProgressState and runs whenever that state changes,
 * when setErrorShownBeside changes and when log rows arrive. The log list shares the adapter's log
 * model and supports copying the selected lines.
 */
#include "panels/sync/SyncProgressView.h"

#include "kit/PlainToolTip.h"
#include "kit/Spinner.h"
#include "kit/StatusSymbol.h"
#include "kit/Theme.h"
#include "runtime/SyncLogModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

// A one-line label that leaves out the middle of a text too long for it.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        // The same text returns early, skipping a tooltip reset and a repaint on every refresh.
        if (text == fullText_) return;
        fullText_ = text;
        setToolTip(plainToolTip(text));
        update();
    }
    // A minimum width of 0 lets the layout shrink the label, so long paths are elided instead of
    // widening the panel.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // Elided to the current content width at each paint, so a long path keeps its start and
        // end and drops its middle.
        const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideMiddle, contentsRect().width());
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

private:
    QString fullText_;
};

}  // namespace

SyncProgressView::SyncProgressView(ProgressAdapter& adapter, QWidget* parent) : QWidget(parent), state_(adapter) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* header = new QHBoxLayout;
    phaseIcon_ = new QLabel(this);
    phaseIcon_->setObjectName(QStringLiteral("phaseIcon"));
    spinner_ = new Spinner(this);
    spinner_->setObjectName(QStringLiteral("phaseSpinner"));
    header->addWidget(phaseIcon_);
    header->addWidget(spinner_);
    phaseText_ = Theme::plainLabel({}, TextStyle::callout, this);
    phaseText_->setObjectName(QStringLiteral("phaseText"));
    QFont medium = Theme::font(TextStyle::callout);
    medium.setWeight(QFont::Medium);
    phaseText_->setFont(medium);
    header->addWidget(phaseText_);
    header->addStretch(1);
    fileCounter_ = Theme::plainLabel({}, TextStyle::caption, this);
    fileCounter_->setObjectName(QStringLiteral("fileCounter"));
    Theme::setSecondaryForeground(fileCounter_);
    header->addWidget(fileCounter_);
    stack->addLayout(header);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    // A range of 0 to 1000 gives the bar steps of a tenth of a percent; refresh scales the
    // fraction by 1000 to match.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setMaximumHeight(8);
    stack->addWidget(bar_);

    auto* elided = new MiddleElidedLabel(this);
    elided->setFont(Theme::font(TextStyle::caption, true));
    Theme::setSecondaryForeground(elided);
    currentFile_ = elided;
    currentFile_->setObjectName(QStringLiteral("currentFile"));
    stack->addWidget(currentFile_);

    byteCounter_ = Theme::plainLabel({}, TextStyle::caption, this);
    byteCounter_->setObjectName(QStringLiteral("byteCounter"));
    Theme::setSecondaryForeground(byteCounter_);
    stack->addWidget(byteCounter_);

    error_ = Theme::plainLabel({}, TextStyle::caption, this);
    error_->setObjectName(QStringLiteral("errorText"));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(error_, Theme::errorRed);
    stack->addWidget(error_);

    logSection_ = new QWidget(this);
    auto* logStack = new QVBoxLayout(logSection_);
    logStack->setContentsMargins(0, 0, 0, 0);
    logStack->setSpacing(6);
    logToggle_ = new QToolButton(logSection_);
    logToggle_->setObjectName(QStringLiteral("logToggle"));
    logToggle_->setText(QStringLiteral("Sync Log"));
    logToggle_->setFont(Theme::font(TextStyle::callout));
    logToggle_->setCheckable(true);
    logToggle_->setAutoRaise(true);
    logToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    logToggle_->setArrowType(Qt::RightArrow);
    logStack->addWidget(logToggle_);
    logList_ = new QListView(logSection_);
    logList_->setObjectName(QStringLiteral("logList"));
    logList_->setModel(state_.logModel());
    // A line may hold a line break (a warning's second line): each row takes its own height.
    logList_->setUniformItemSizes(false);
    logList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    logList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    logList_->setFont(Theme::font(TextStyle::caption2, true));
    logList_->setMaximumHeight(150);
    Theme::makeOutlinedArea(logList_, 4, 6);
    Theme::setSecondaryForeground(logList_);
    // Hidden until the toggle is checked.
    logList_->setVisible(false);
    auto* copy = new QAction(QStringLiteral("Copy"), logList_);
    copy->setShortcut(QKeySequence::Copy);
    // The widget-only context means Copy fires only when the log list has focus.
    copy->setShortcutContext(Qt::WidgetShortcut);
    logList_->addAction(copy);
    logList_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copy, &QAction::triggered, this, [this] {
        QStringList lines;
        // Copies the selected rows' text, one per line; with nothing selected, the clipboard is
        // left alone.
        for (const QModelIndex& index : logList_->selectionModel()->selectedRows()) {
            lines << index.data().toString();
        }
        if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(u'\n'));
    });
    logStack->addWidget(logList_);
    stack->addWidget(logSection_);

    connect(logToggle_, &QToolButton::toggled, this, [this](bool expanded) {
        logToggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        logList_->setVisible(expanded);
    });
    connect(state_.logModel(), &QAbstractItemModel::rowsInserted, this, &SyncProgressView::followLog);
    connect(&state_, &SyncProgressState::changed, this, &SyncProgressView::refresh);
    // The first refresh makes a new view match a progress that may already be running or finished.
    refresh();
}

bool SyncProgressView::isLogExpanded() const { return logToggle_->isChecked(); }

void SyncProgressView::setLogExpanded(bool expanded) { logToggle_->setChecked(expanded); }

void SyncProgressView::setErrorShownBeside(std::optional<QString> text) {
    if (text == errorShownBeside_) return;
    errorShownBeside_ = std::move(text);
    refresh();
}

void SyncProgressView::refresh() {
    const auto icon = SyncProgressState::phaseIcon(state_.phase());
    // Exactly one of the spinner and the icon label is visible.
    spinner_->setVisible(icon == SyncProgressState::PhaseIcon::spinner);
    phaseIcon_->setVisible(icon != SyncProgressState::PhaseIcon::spinner);
    const int size = 16;
    switch (icon) {
    case SyncProgressState::PhaseIcon::idle: {
        // Idle has no stock symbol, so an empty ring is drawn in the secondary colour.
        QPixmap ring(size, size);
        ring.fill(Qt::transparent);
        QPainter painter(&ring);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::secondaryForeground(this), 1.5));
        painter.drawEllipse(QRectF(2, 2, 12, 12));
        phaseIcon_->setPixmap(ring);
        break;
    }
    case SyncProgressState::PhaseIcon::complete:
        phaseIcon_->setPixmap(StatusSymbol::filledCircle(StatusSymbol::Glyph::check, Theme::runningGreen, size));
        break;
    case SyncProgressState::PhaseIcon::failed:
        phaseIcon_->setPixmap(StatusSymbol::filledCircle(StatusSymbol::Glyph::cross, Theme::errorRed, size));
        break;
    case SyncProgressState::PhaseIcon::spinner: break;
    }
    phaseText_->setText(state_.phaseText());

    const auto files = state_.fileCounterText();
    fileCounter_->setVisible(files.has_value());
    fileCounter_->setText(files.value_or(QString()));

    const bool active = state_.showsActiveRows();
    bar_->setVisible(active);
    // For example, a fraction of 0.4567 becomes 456 on the 0 to 1000 bar.
    bar_->setValue(static_cast<int>(state_.barFraction() * 1000));
    const QString file = state_.currentFile();
    // The cast holds because the constructor always creates currentFile_ as a MiddleElidedLabel.
    static_cast<MiddleElidedLabel*>(currentFile_)->setFullText(file);
    currentFile_->setVisible(active && !file.isEmpty());
    const auto bytes = state_.byteCounterText();
    byteCounter_->setVisible(active && bytes.has_value());
    byteCounter_->setText(bytes.value_or(QString()));

    const auto error = state_.error();
    // The error is not repeated here when the same text is already shown beside the panel.
    error_->setVisible(error.has_value() && error != errorShownBeside_);
    error_->setText(error.value_or(QString()));

    // The whole log section stays hidden until the log has at least one line.
    logSection_->setVisible(state_.hasLog());
}

void SyncProgressView::followLog() {
    // New lines, or a full log that dropped its oldest: show the newest line.
    refresh();
    // Scrolls only when the list is expanded; a collapsed log keeps its position.
    if (isLogExpanded()) logList_->scrollToBottom();
}

}  // namespace qvrn
