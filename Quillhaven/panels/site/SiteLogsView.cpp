#include "panels/site/SiteLogsView.h"

#include "kit/Icons.h"
#include "kit/Theme.h"
#include "panels/site/SiteLogsController.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

// At most 300 points high; with few lines only as tall as they are.
class LogArea : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        const int lineHeight = fontMetrics().lineSpacing() + 1;
        const int lines = std::max(1, blockCount());
        return {QPlainTextEdit::sizeHint().width(), std::min(300, lines * lineHeight + 2 * 8 + 4)};
    }
};

}  // namespace

SiteLogsView::SiteLogsView(SiteLogsController* controller, QWidget* parent)
    : Card(parent),
      controller_(controller),
      area_(new LogArea(this)),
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
    area_->document()->setDocumentMargin(8);
    area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    area_->setMaximumHeight(300);
    contentLayout()->addWidget(area_);

    connect(autoScroll_, &QCheckBox::toggled, controller_, &SiteLogsController::setAutoScroll);
    connect(controller_, &SiteLogsController::autoScrollChanged, this,
            [this] { autoScroll_->setChecked(controller_->autoScroll()); });
    connect(clearButton_, &QToolButton::clicked, controller_, &SiteLogsController::clearLogs);
    connect(streamButton_, &QToolButton::clicked, controller_, &SiteLogsController::toggleStreaming);
    connect(controller_, &SiteLogsController::streamingChanged, this, &SiteLogsView::updateStreamButton);
    connect(controller_, &SiteLogsController::linesAppended, this, &SiteLogsView::appendLines);
    connect(controller_, &SiteLogsController::cleared, this, [this] {
        area_->clear();
        area_->updateGeometry();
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
    area_->updateGeometry();
    // While following, every append scrolls, also once the limit keeps the count the same.
    if (controller_->autoScroll()) {
        bar->setValue(bar->maximum());
    } else {
        bar->setValue(kept);
    }
}

}  // namespace qvrn
