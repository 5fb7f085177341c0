#include "panels/site/WPCLIPanelController.h"

#include "runtime/AppState.h"
#include "runtime/RunInPool.h"
#include "runtime/RunningOperations.h"
#include "runtime/WPCLIHistoryStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace qvrn {

namespace {

bool isBlank(QChar c) { return c == ' ' || c == '\t'; }

// At most the last `limit` bytes of `text`, starting at a whole line (or, when the tail
// holds no line break, at a whole character); true when cut.
bool keepTail(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return false;
    std::size_t start = text.size() - limit;
    if (text[start - 1] != '\n') {
        const std::size_t lineEnd = text.find('\n', start);
        if (lineEnd != std::string::npos && lineEnd + 1 < text.size()) {
            start = lineEnd + 1;
        } else {
            while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
        }
    }
    text.erase(0, start);
    return true;
}

}  // namespace

const std::vector<WPCLIPanelController::QuickCommand>& WPCLIPanelController::quickCommands() {
    static const std::vector<QuickCommand> commands{
        {"Plugins", "puzzlepiece", "plugin list"},   {"Themes", "paintbrush", "theme list"},
        {"Users", "person.2", "user list"},          {"Flush Cache", "arrow.triangle.2.circlepath", "cache flush"},
        {"Flush Rewrites", "link", "rewrite flush"},
    };
    return commands;
}

const QStringList& WPCLIPanelController::interactiveCommands() {
    static const QStringList commands{"shell", "db cli", "cli cmd-dump"};
    return commands;
}

WPCLIPanelController::WPCLIPanelController(AppState& appState, Site site, QObject* parent)
    : QObject(parent), appState_(appState), site_(std::move(site)) {
    connect(&appState_, &AppState::siteStatusesChanged, this, [this](const QString& id) {
        if (id.toStdString() == site_.id) emit siteRunningChanged();
    });
    connect(&WPCLIHistoryStore::shared(), &WPCLIHistoryStore::historyChanged, this, [this](const QString& id) {
        if (id.toStdString() == site_.id) loadHistory();
    });
    loadHistory();
}

WPCLIPanelController::~WPCLIPanelController() { runStop_.request_stop(); }

void WPCLIPanelController::setSite(const Site& site) { site_ = site; }

void WPCLIPanelController::setCommand(const QString& command) {
    if (command_ == command) return;
    command_ = command;
    emit commandChanged();
}

bool WPCLIPanelController::isSiteRunning() const { return appState_.status(site_.id) == SiteStatus::running; }

QString WPCLIPanelController::serviceName() const { return site_.webServer == WebServer::nginx ? "php" : "wordpress"; }

void WPCLIPanelController::setRunning(bool running) {
    if (isRunning_ == running) return;
    isRunning_ = running;
    emit runningChanged();
}

void WPCLIPanelController::setOutput(std::optional<ShellResult> output) {
    // Both texts are cut alone: a command that floods one must not hide the other.
    stdoutWasCut_ = output && keepTail(output->stdout, outputLimit);
    stderrWasCut_ = output && keepTail(output->stderr, outputLimit);
    output_ = std::move(output);
    emit outputChanged();
}

QString WPCLIPanelController::trimmedCommand(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.mid(first, last - first);
}

std::optional<QString> WPCLIPanelController::interactiveCommand(const QString& trimmed) {
    QString rest = trimmed;
    // Global options may come before the command: `--path=/x shell` still opens a shell.
    while (rest.startsWith("--")) {
        qsizetype end = 0;
        while (end < rest.size() && !isBlank(rest[end])) ++end;
        if (end == rest.size()) break;
        while (end < rest.size() && isBlank(rest[end])) ++end;
        rest = rest.mid(end);
    }
    for (const QString& entry : interactiveCommands()) {
        if (rest == entry || rest.startsWith(entry + ' ')) return entry;
    }
    return std::nullopt;
}

void WPCLIPanelController::runCommand() {
    const QString trimmed = trimmedCommand(command_);
    if (trimmed.isEmpty() || isRunning_) return;
    const QString project = QString::fromStdString(site_.composeProjectName());
    if (const auto entry = interactiveCommand(trimmed)) {
        const QString message = "`wp " + *entry + "` is interactive and can't run in this panel. " +
                                "Use a terminal: docker compose -p " + project + " exec " + serviceName() + " wp " +
                                *entry + " --allow-root";
        lastCommand_ = trimmed;
        setOutput(ShellResult{"", message.toStdString(), 1});
        return;
    }
    if (trimmed.contains('\n') || trimmed.contains('\r')) {
        // A pasted line break would start a second, unseen command in the container's shell.
        lastCommand_ = trimmed;
        setOutput(ShellResult{"", "The command holds a line break. Run one command at a time.", 1});
        return;
    }

    setRunning(true);
    lastCommand_ = trimmed;
    setOutput(std::nullopt);
    runStop_ = std::stop_source();
    WPCLIHistoryStore& store = WPCLIHistoryStore::shared();
    // Quitting names the command and lets it finish: a search-replace cut midway leaves a
    // database half rewritten. Once its grace is over it is stopped, within the quit's own
    // limit. The task holds the entry until the command has returned.
    RunningOperations::Operation entry{RunningOperations::Kind::command, site_.id, site_.name, {}, {}};
    entry.command = trimmed.toStdString();
    entry.cutOff = [stop = runStop_]() mutable { stop.request_stop(); };
    // The store is the context: the result lands in the history even when this panel has gone.
    runInPool(
        &store,
        [docker = appState_.docker(), site = site_, text = trimmed.toStdString(), stop = runStop_.get_token(),
         ticket = appState_.operations().begin(std::move(entry))] {
            return docker->runWPCLI(site.path().string(), site.composeProjectName(), text, site.webServer, stop);
        },
        [self = QPointer(this), siteID = site_.id, trimmed, &store](TaskResult<ShellResult> result) {
            if (result.ok()) store.add(siteID, trimmed);
            if (!self) return;
            self->finishRun(result.ok() ? std::move(result.value()) : ShellResult{"", result.error()->message, 1});
        });
}

void WPCLIPanelController::finishRun(ShellResult result) {
    setOutput(std::move(result));
    setRunning(false);
}

void WPCLIPanelController::runQuickCommand(const QuickCommand& quick) {
    setCommand(quick.command);
    runCommand();
}

void WPCLIPanelController::useHistoryEntry(const QString& entry) { setCommand(entry); }

void WPCLIPanelController::loadHistory() {
    QStringList loaded = WPCLIHistoryStore::shared().history(site_.id);
    if (loaded == history_) return;
    history_ = std::move(loaded);
    emit historyChanged();
}

void WPCLIPanelController::clearHistory() { WPCLIHistoryStore::shared().clear(site_.id); }

void WPCLIPanelController::copyOutput() const {
    if (!output_) return;
    const std::string& text = output_->stdout.empty() ? output_->stderr : output_->stdout;
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace qvrn
