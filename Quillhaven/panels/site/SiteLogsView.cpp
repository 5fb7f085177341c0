#include "panels/site/SiteLogsView.h"

#include "kit/Icons.h"
#include "kit/Theme.h"
#include "panels/site/SiteLogsController.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

// The log area's height from its first line on: grown line by line, it pushed the panels
// below it (the WP-CLI buttons among them) away under the pointer while a stream began.
constexpr int logAreaHeight = 300;

}  // namespace

SiteLogsView::SiteLogsView(SiteLogsController* controller, QWidget* parent)
    : Card(parent),
      controller_(controller),
      area_(new QPlainTextEdit(this)),
      streamButton_(new QToolButton(this)),
      clearButton_(new QToolButton(this)),
      autoScroll_(new QCheckBox("Auto-scroll", this)) {
    setObjectName("siteLogsView");
    contentLayout()->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel("Logs", this);
    title->setFont(Theme::font(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    autoScroll_->setObjectName("autoScroll");
    autoScroll_->setChecked(controller_->autoScroll());
    autoScroll_->setFont(Theme::font(TextStyle::caption));
    header->addWidget(autoScroll_);
    clearButton_->setObjectName("clearLogs");
    clearButton_->setAutoRaise(true);
    clearButton_->setIcon(Icons::symbol("trash"));
    clearButton_->setToolTip("Clear logs");
    header->addWidget(clearButton_);
    streamButton_->setObjectName("toggleStreaming");
    streamButton_->setAutoRaise(true);
    header->addWidget(streamButton_);
    contentLayout()->addLayout(header);

    area_->setObjectName("logArea");
    area_->setReadOnly(true);
    area_->setUndoRedoEnabled(false);
    area_->setLineWrapMode(QPlainTextEdit::NoWrap);
    area_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    area_->setFont(Theme::font(TextStyle::caption, true));
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The text lies 8 inside the outline: 2 of padding, which keeps the scroll bar inside the
    // rounded corners, and 6 of margin.
    Theme::makeOutlinedArea(area_, 6, 2);
    area_->document()->setDocumentMargin(6);
    area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    area_->setFixedHeight(logAreaHeight);
    scroll_ = new QPropertyAnimation(area_->verticalScrollBar(), "value", this);
    scroll_->setObjectName("logScroll");
    scroll_->setDuration(100);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);
    contentLayout()->addWidget(area_);

    connect(autoScroll_, &QCheckBox::toggled, controller_, &SiteLogsController::setAutoScroll);
    connect(controller_, &SiteLogsController::autoScrollChanged, this,
            [this] { autoScroll_->setChecked(controller_->autoScroll()); });
    connect(clearButton_, &QToolButton::clicked, controller_, &SiteLogsController::clearLogs);
    connect(streamButton_, &QToolButton::clicked, controller_, &SiteLogsController::toggleStreaming);
    connect(controller_, &SiteLogsController::streamingChanged, this, &SiteLogsView::updateStreamButton);
    connect(controller_, &SiteLogsController::linesAppended, this, &SiteLogsView::appendLines);
    connect(controller_, &SiteLogsController::cleared, this, [this] {
        scroll_->stop();
        area_->clear();
    });
    updateStreamButton();
    if (!controller_->logs().isEmpty()) appendLines(controller_->logs(), 0);
}

void SiteLogsView::showEvent(QShowEvent* event) {
    Card::showEvent(event);
    if (started_) return;
    started_ = true;
    controller_->startStreaming();
}

void SiteLogsView::changeEvent(QEvent* event) {
    Card::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateStreamButton();
}

void SiteLogsView::updateStreamButton() {
    const bool streaming = controller_->isStreaming();
    // The desktop theme's full-colour media symbols are a pale outline that reads as a
    // disabled control on the card: drawn in the text colour they read as the live control.
    streamButton_->setIcon(
        Icons::tinted(streaming ? "pause.fill" : "play.fill", palette().color(QPalette::WindowText)));
    streamButton_->setToolTip(streaming ? "Pause" : "Resume");
}

void SiteLogsView::appendLines(const QStringList& lines, int dropped) {
    QScrollBar* bar = area_->verticalScrollBar();
    const int kept = bar->value();
    if (dropped > 0) {
        if (dropped >= area_->blockCount()) {
            area_->clear();
        } else {
            QTextCursor cursor(area_->document()->findBlockByNumber(0));
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, dropped);
            cursor.removeSelectedText();
        }
    }
    if (!lines.isEmpty()) area_->appendPlainText(lines.join(QChar('\n')));
    // The append jumps to the end when the bar was there: put it back, then ease down.
    scroll_->stop();
    bar->setValue(kept);
    // While following, every append scrolls, also once the limit keeps the count the same.
    if (controller_->autoScroll() && bar->value() != bar->maximum()) {
        scroll_->setStartValue(bar->value());
        scroll_->setEndValue(bar->maximum());
        scroll_->start();
    }
}

}  // namespace qvrn
