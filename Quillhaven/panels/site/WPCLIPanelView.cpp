#include "panels/site/WPCLIPanelView.h"

#include "kit/Icons.h"
#include "kit/Spinner.h"
#include "kit/Theme.h"
#include "panels/site/WPCLIPanelController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvrn {

namespace {

// White space and line breaks off both ends, as the output box shows a text.
QString trimmedOutput(const std::string& text) { return QString::fromStdString(text).trimmed(); }

// A menu item shows data verbatim: no mnemonic, nothing pushed to the shortcut column.
QString menuText(QString text) { return text.replace('&', "&&").replace('\t', ' '); }

// At most 260 points high; smaller when the output is short.
class OutputBox : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {QScrollArea::sizeHint().width(), std::min(260, content.height() + 2 * frameWidth() + 16)};
    }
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

    outputBox_ = new OutputBox(outputBlock_);
    outputBox_->setObjectName("outputBox");
    outputBox_->setWidgetResizable(true);
    outputBox_->setMaximumHeight(260);
    outputBox_->setFrameShape(QFrame::NoFrame);
    outputBox_->setBackgroundRole(QPalette::Base);
    auto* texts = new QWidget;
    texts->setBackgroundRole(QPalette::Base);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(10, 10, 10, 10);
    textColumn->setSpacing(4);
    cutNotice_ = Theme::plainLabel({}, TextStyle::caption, texts);
    Theme::setSecondaryForeground(cutNotice_);
    cutNotice_->setText("Earlier output was cut: only its last 1 MiB is shown.");
    stdout_ = Theme::plainLabel({}, TextStyle::caption, texts, true);
    stdout_->setObjectName("stdout");
    stderr_ = Theme::plainLabel({}, TextStyle::caption, texts, true);
    stderr_->setObjectName("stderr");
    noOutput_ = Theme::plainLabel({}, TextStyle::caption, texts, true);
    noOutput_->setObjectName("noOutput");
    noOutput_->setText("(no output)");
    Theme::setSecondaryForeground(noOutput_);
    for (QLabel* label : {cutNotice_, stdout_, stderr_, noOutput_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        textColumn->addWidget(label);
    }
    textColumn->addStretch(1);
    outputBox_->setWidget(texts);
    block->addWidget(outputBox_);
    running->addWidget(outputBlock_);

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
    hint_->setText("Commands run inside the site's " + controller_->serviceName().toHtmlEscaped() +
                   " container via <code>sh -c</code>, so pipes and quoting work. WP-CLI installs into the "
                   "container on first use.");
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
    statusIcon_->setPixmap(Icons::symbol(ok ? "checkmark.circle.fill" : "xmark.circle.fill").pixmap(14, 14));
    commandLabel_->setText("wp " + controller_->lastCommand());
    exit_->setVisible(!ok);
    exit_->setText("exit " + QString::number(output->exitCode));
    cutNotice_->setVisible(controller_->outputWasCut());
    stdout_->setVisible(!output->stdout.empty());
    stdout_->setText(trimmedOutput(output->stdout));
    stderr_->setVisible(!output->stderr.empty());
    stderr_->setText(trimmedOutput(output->stderr));
    Theme::setForeground(stderr_, ok ? Theme::busyOrange : Theme::errorRed);
    noOutput_->setVisible(output->stdout.empty() && output->stderr.empty());
    outputBox_->updateGeometry();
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
