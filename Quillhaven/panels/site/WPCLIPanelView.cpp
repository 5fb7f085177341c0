#include "panels/site/WPCLIPanelView.h"

#include "kit/Icons.h"
#include "kit/Spinner.h"
#include "kit/SymbolLabel.h"
#include "kit/Theme.h"
#include "panels/site/WPCLIPanelController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qvrn {

namespace {

// White space and line breaks off both ends, as the output box shows a text. A text cut to
// its tail starts at a line inside what was printed: only blank lines go before it, so that
// line keeps its indentation.
QString trimmedOutput(const std::string& text, bool cut) {
    const QString whole = QString::fromStdString(text);
    if (!cut) return whole.trimmed();
    qsizetype start = 0;
    for (qsizetype at = 0; at < whole.size() && whole[at].isSpace(); ++at) {
        if (whole[at] == u'\n') start = at + 1;
    }
    qsizetype end = whole.size();
    while (end > start && whole[end - 1].isSpace()) --end;
    return whole.mid(start, end - start);
}

// A menu item shows data verbatim: no mnemonic, nothing pushed to the shortcut column.
QString menuText(QString text) { return text.replace('&', "&&").replace('\t', ' '); }

// How much text one event-loop turn puts into the output: a turn stays well below 50 ms
// whatever the command printed.
constexpr qsizetype fillStepChars = 32 * 1024;
// A line is laid out whole, and one of a megabyte holds the window for seconds: longer lines
// are shown in pieces of this many characters ("Copy output" takes the output as it came).
constexpr qsizetype longestShownLine = 2000;
constexpr int outputMaxHeight = 260;

QString withLongLinesBroken(const QString& text) {
    QString shown;
    shown.reserve(text.size() + text.size() / longestShownLine);
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == u'\n') {
            run = 0;
        } else if (++run > longestShownLine && !c.isLowSurrogate()) {
            shown += u'\n';
            run = 1;
        }
        shown += c;
    }
    return shown;
}

// At most 260 points high; smaller when the output is short.
class OutputText : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        const int lines = std::min(document()->blockCount(), outputMaxHeight);
        const int content = lines * fontMetrics().lineSpacing() + 2 * static_cast<int>(document()->documentMargin()) +
                            2 * frameWidth() + horizontalScrollBar()->sizeHint().height();
        return {QPlainTextEdit::sizeHint().width(), std::min(outputMaxHeight, content)};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

WPCLIPanelView::WPCLIPanelView(WPCLIPanelController* controller, QWidget* parent)
    : Card(parent), controller_(controller) {
    setObjectName("wpcliPanelView");
    contentLayout()->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel("WP-CLI", this);
    title->setFont(Theme::font(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    recent_ = new QToolButton(this);
    recent_->setObjectName("recentMenu");
    recent_->setText("Recent");
    recent_->setIcon(Icons::symbol("clock.arrow.circlepath"));
    recent_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    recent_->setAutoRaise(true);
    recent_->setPopupMode(QToolButton::InstantPopup);
    recent_->setMenu(new QMenu(recent_));
    header->addWidget(recent_);
    contentLayout()->addLayout(header);

    notRunning_ = Theme::plainLabel({}, TextStyle::callout, this);
    notRunning_->setObjectName("notRunning");
    notRunning_->setText("Start the site to run WP-CLI commands.");
    Theme::setSecondaryForeground(notRunning_);
    contentLayout()->addWidget(notRunning_);

    runningBox_ = new QWidget(this);
    auto* running = new QVBoxLayout(runningBox_);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(12);
    contentLayout()->addWidget(runningBox_);

    auto* quickRow = new QHBoxLayout;
    quickRow->setSpacing(8);
    for (const auto& quick : WPCLIPanelController::quickCommands()) {
        auto* button = new QPushButton(Icons::symbol(quick.symbol), quick.label, runningBox_);
        button->setObjectName("quick-" + quick.command);
        button->setFont(Theme::font(TextStyle::caption));
        button->setIconSize(QSize(12, 12));
        connect(button, &QPushButton::clicked, controller_, [this, quick] { controller_->runQuickCommand(quick); });
        quickRow->addWidget(button);
        quickButtons_.push_back(button);
    }
    quickRow->addStretch(1);
    running->addLayout(quickRow);

    auto* commandRow = new QHBoxLayout;
    commandRow->setSpacing(8);
    auto* prefix = Theme::plainLabel({}, TextStyle::body, runningBox_, true);
    prefix->setText("wp");
    QFont prefixFont = prefix->font();
    prefixFont.setBold(true);
    prefix->setFont(prefixFont);
    Theme::setSecondaryForeground(prefix);
    commandRow->addWidget(prefix);
    field_ = new QLineEdit(runningBox_);
    field_->setObjectName("commandField");
    field_->setPlaceholderText("plugin list --update=available");
    field_->setFont(Theme::font(TextStyle::body, true));
    commandRow->addWidget(field_, 1);
    runButton_ = new QPushButton("Run", runningBox_);
    runButton_->setIcon(runSymbol());
    runButton_->setObjectName("runButton");
    runButton_->setDefault(true);
    // Kept at the size it has with its title, and the spinner held in its middle by a
    // layout, so that swapping the title for the spinner neither shrinks nor clips it.
    runButton_->setMinimumSize(runButton_->sizeHint());
    runSpinner_ = new Spinner(runButton_);
    runSpinner_->hide();
    auto* spinnerLayout = new QHBoxLayout(runButton_);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(runSpinner_, 0, Qt::AlignCenter);
    commandRow->addWidget(runButton_);
    running->addLayout(commandRow);

    outputBlock_ = new QWidget(runningBox_);
    outputBlock_->setObjectName("outputBlock");
    auto* block = new QVBoxLayout(outputBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusIcon_ = new QLabel(outputBlock_);
    statusIcon_->setObjectName("statusIcon");
    statusRow->addWidget(statusIcon_);
    commandLabel_ = Theme::plainLabel({}, TextStyle::caption, outputBlock_, true);
    commandLabel_->setObjectName("lastCommand");
    Theme::setSecondaryForeground(commandLabel_);
    commandLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusRow->addWidget(commandLabel_, 1);
    exit_ = Theme::plainLabel({}, TextStyle::caption2, outputBlock_, true);
    exit_->setObjectName("exitCode");
    Theme::setForeground(exit_, Theme::errorRed);
    statusRow->addWidget(exit_);
    auto* copy = new QToolButton(outputBlock_);
    copy->setObjectName("copyOutput");
    copy->setAutoRaise(true);
    copy->setIcon(Icons::symbol("doc.on.doc"));
    copy->setToolTip("Copy output");
    connect(copy, &QToolButton::clicked, controller_, &WPCLIPanelController::copyOutput);
    statusRow->addWidget(copy);
    block->addLayout(statusRow);

    output_ = new OutputText(outputBlock_);
    output_->setObjectName("outputText");
    output_->setReadOnly(true);
    output_->setUndoRedoEnabled(false);  // results of up to a few MiB; nothing to undo
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    output_->setLineWrapMode(QPlainTextEdit::NoWrap);
    output_->setFrameShape(QFrame::NoFrame);
    output_->setFont(Theme::font(TextStyle::caption, true));
    output_->document()->setDocumentMargin(10);
    output_->setMaximumHeight(outputMaxHeight);
    output_->setStyleSheet("QPlainTextEdit#outputText { border-radius: 8px; background: palette(base); }");
    output_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    block->addWidget(output_);
    running->addWidget(outputBlock_);
    fillTimer_ = new QTimer(this);
    fillTimer_->setInterval(0);
    connect(fillTimer_, &QTimer::timeout, this, &WPCLIPanelView::fillOutputStep);

    // Fixed text with one code span, so it may be rich text; the service name is ours.
    hint_ = new QLabel(runningBox_);
    hint_->setObjectName("hint");
    hint_->setTextFormat(Qt::RichText);
    hint_->setWordWrap(true);
    hint_->setFont(Theme::font(TextStyle::caption2));
    Theme::setTertiaryForeground(hint_);
    running->addWidget(hint_);

    connect(field_, &QLineEdit::textEdited, controller_, &WPCLIPanelController::setCommand);
    connect(field_, &QLineEdit::returnPressed, controller_, &WPCLIPanelController::runCommand);
    connect(runButton_, &QPushButton::clicked, controller_, &WPCLIPanelController::runCommand);
    connect(controller_, &WPCLIPanelController::commandChanged, this, [this] {
        if (field_->text() != controller_->command()) field_->setText(controller_->command());
        updateRunning();
    });
    connect(controller_, &WPCLIPanelController::runningChanged, this, &WPCLIPanelView::updateRunning);
    connect(controller_, &WPCLIPanelController::outputChanged, this, &WPCLIPanelView::updateOutput);
    connect(controller_, &WPCLIPanelController::historyChanged, this, &WPCLIPanelView::updateHistoryMenu);
    connect(controller_, &WPCLIPanelController::siteRunningChanged, this, &WPCLIPanelView::updateSiteRunning);

    field_->setText(controller_->command());
    updateRunning();
    updateOutput();
    updateHistoryMenu();
    updateSiteRunning();
}

void WPCLIPanelView::updateSiteRunning() {
    const bool running = controller_->isSiteRunning();
    notRunning_->setVisible(!running);
    runningBox_->setVisible(running);
    // A space in the monospaced face is as wide as a letter and, between "sh" and the
    // hyphen's own margin, reads as two: the space stays in the text's face.
    hint_->setText("Commands run inside the site's " + controller_->serviceName().toHtmlEscaped() +
                   " container via <code>sh</code> <code>-c</code>, so pipes and quoting work. WP-CLI installs into "
                   "the container on first use.");
}

// The theme's full-colour play symbol is a pale outline that reads as disabled.
QIcon WPCLIPanelView::runSymbol() const {
    return Icons::tinted("play.fill", runButton_->palette().color(QPalette::ButtonText), true);
}

void WPCLIPanelView::updateRunning() {
    const bool running = controller_->isRunning();
    for (QPushButton* button : quickButtons_) button->setEnabled(!running);
    field_->setEnabled(!running);
    const bool empty = WPCLIPanelController::trimmedCommand(controller_->command()).isEmpty();
    runButton_->setEnabled(!running && !empty);
    // While running the button shows only the spinner, centred.
    runButton_->setText(running ? QString() : "Run");
    runButton_->setIcon(running ? QIcon() : runSymbol());
    runSpinner_->setVisible(running);
}

void WPCLIPanelView::updateOutput() {
    const auto& output = controller_->output();
    outputBlock_->setVisible(output.has_value());
    if (!output) return;
    const bool ok = output->exitCode == 0;
    statusIcon_->setPixmap(SymbolLabel::pixmap(ok ? "checkmark.circle.fill" : "xmark.circle.fill",
                                               ok ? Theme::runningGreen : Theme::errorRed, 14));
    commandLabel_->setText("wp " + controller_->lastCommand());
    exit_->setVisible(!ok);
    exit_->setText("exit " + QString::number(output->exitCode));
    // Setting a megabyte of text at once would hold the window for seconds: it goes in by
    // steps, each its own event-loop turn.
    fillQueue_.clear();
    const QColor secondary = Theme::secondaryForeground(this);
    if (controller_->outputWasCut()) {
        fillQueue_.push_back({"Earlier output was cut: only its last 1 MiB is shown.", secondary});
    }
    if (!output->stdout.empty())
        fillQueue_.push_back({withLongLinesBroken(trimmedOutput(output->stdout, controller_->stdoutWasCut())), {}});
    if (!output->stderr.empty()) {
        fillQueue_.push_back({withLongLinesBroken(trimmedOutput(output->stderr, controller_->stderrWasCut())),
                              ok ? Theme::busyOrange : Theme::errorRed});
    }
    if (output->stdout.empty() && output->stderr.empty()) fillQueue_.push_back({"(no output)", secondary});
    output_->clear();
    std::reverse(fillQueue_.begin(), fillQueue_.end());  // taken from the back
    fillTimer_->start();
}

bool WPCLIPanelView::isOutputFilled() const { return fillQueue_.empty(); }

void WPCLIPanelView::fillOutputStep() {
    QTextCursor cursor(output_->document());
    cursor.movePosition(QTextCursor::End);
    qsizetype budget = fillStepChars;
    while (budget > 0 && !fillQueue_.empty()) {
        Piece& piece = fillQueue_.back();
        QTextCharFormat format;
        if (piece.colour.isValid()) format.setForeground(piece.colour);
        const QString chunk = piece.text.left(budget);
        if (!chunk.isEmpty()) cursor.insertText(chunk, format);
        budget -= std::max<qsizetype>(chunk.size(), 1);
        piece.text.remove(0, chunk.size());
        if (!piece.text.isEmpty()) break;  // the rest in the next turn
        fillQueue_.pop_back();
        if (!fillQueue_.empty()) cursor.insertBlock();
    }
    output_->updateGeometry();
    if (fillQueue_.empty()) {
        fillTimer_->stop();
    } else if (!fillTimer_->isActive()) {
        fillTimer_->start();
    }
}

void WPCLIPanelView::updateHistoryMenu() {
    const QStringList& history = controller_->history();
    recent_->setVisible(!history.isEmpty());
    QMenu* menu = recent_->menu();
    menu->clear();
    for (const QString& entry : history) {
        menu->addAction(menuText(entry), controller_, [this, entry] { controller_->useHistoryEntry(entry); });
    }
    menu->addSeparator();
    menu->addAction("Clear History", controller_, &WPCLIPanelController::clearHistory);
}

}  // namespace qvrn
