/*
 * Runs one site's WP-CLI console. It trims the command text, turns away interactive or multi-line
 * commands by recording a refusal in the site's WPCLIRun, and otherwise starts that run. The run
 * lives in AppState, so running state and output come from it through forwarded signals, and a new
 * controller picks up a command that is still going. History is read from the shared store at
 * construction and reloaded whenever the store reports a change for this site.
 */
#include "panels/site/WPCLIPanelController.h"

#include "runtime/AppState.h"
#include "runtime/WPCLIHistoryStore.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qvrn {

namespace {

// Only spaces and tabs count, so trimming keeps line breaks and runCommand can still catch them.
bool isBlank(QChar c) { return c == ' ' || c == '\t'; }

}  // namespace

const std::vector<WPCLIPanelController::QuickCommand>& WPCLIPanelController::quickCommands() {
    // Built once on first call; callers hold references into it.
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
    : QObject(parent), appState_(appState), site_(std::move(site)), run_(appState.wpcliRun(site_.id)) {
    // Back at a site whose command still runs: the field shows what runs.
    if (run_.isRunning()) command_ = run_.command();
    connect(&run_, &WPCLIRun::runningChanged, this, &WPCLIPanelController::runningChanged);
    connect(&run_, &WPCLIRun::outputChanged, this, &WPCLIPanelController::outputChanged);
    // Both signals fire for every site, so each handler compares the id with this site's id first.
    connect(&appState_, &AppState::siteStatusesChanged, this, [this](const QString& id) {
        if (id.toStdString() == site_.id) emit siteRunningChanged();
    });
    connect(&WPCLIHistoryStore::shared(), &WPCLIHistoryStore::historyChanged, this, [this](const QString& id) {
        if (id.toStdString() == site_.id) loadHistory();
    });
    loadHistory();
}

void WPCLIPanelController::setSite(const Site& site) { site_ = site; }

void WPCLIPanelController::setCommand(const QString& command) {
    if (command_ == command) return;
    command_ = command;
    emit commandChanged();
}

bool WPCLIPanelController::isSiteRunning() const { return appState_.status(site_.id) == SiteStatus::running; }

QString WPCLIPanelController::serviceName() const { return site_.webServer == WebServer::nginx ? "php" : "wordpress"; }

// Example: "  plugin list\n\t" loses the two spaces and the tab, giving "plugin list\n", which
// runCommand then refuses.
QString WPCLIPanelController::trimmedCommand(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.mid(first, last - first);
}

// Trace: "--path=/x  shell" puts end at 9, skips the two blanks to 11 and leaves "shell", which
// matches. "shellx" matches nothing, and "db  cli" with two spaces does not match "db cli".
std::optional<QString> WPCLIPanelController::interactiveCommand(const QString& trimmed) {
    QString rest = trimmed;
    // Global options may come before the command: `--path=/x shell` still opens a shell.
    while (rest.startsWith("--")) {
        qsizetype end = 0;
        while (end < rest.size() && !isBlank(rest[end])) ++end;
        // An option with nothing after it ("--help") leaves rest unchanged, so no entry can match.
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
    // Returns silently with no refusal, leaving the current run and its output alone.
    if (trimmed.isEmpty() || isRunning()) return;
    const QString project = QString::fromStdString(site_.composeProjectName());
    // The interactive check comes first, so an interactive command that also holds a line break
    // gets the terminal hint.
    if (const auto entry = interactiveCommand(trimmed)) {
        const QString message = "`wp " + *entry + "` is interactive and can't run in this panel. " +
                                "Use a terminal: docker compose -p " + project + " exec " + serviceName() + " wp " +
                                *entry + " --allow-root";
        run_.refuse(trimmed, ShellResult{"", message.toStdString(), 1});
        return;
    }
    if (trimmed.contains('\n') || trimmed.contains('\r')) {
        // A pasted line break would start a second, unseen command in the container's shell.
        run_.refuse(trimmed, ShellResult{"", "The command holds a line break. Run one command at a time.", 1});
        return;
    }
    run_.start(site_, trimmed, appState_.docker());
}

void WPCLIPanelController::runQuickCommand(const QuickCommand& quick) {
    // The field is set first so the view shows the quick command, and runCommand reads it from
    // command_.
    setCommand(quick.command);
    runCommand();
}

void WPCLIPanelController::useHistoryEntry(const QString& entry) { setCommand(entry); }

void WPCLIPanelController::loadHistory() {
    QStringList loaded = WPCLIHistoryStore::shared().history(site_.id);
    // An unchanged list emits nothing, so the view does not rebuild its menu.
    if (loaded == history_) return;
    history_ = std::move(loaded);
    emit historyChanged();
}

// history_ is not cleared here. It changes only when the store's historyChanged leads to
// loadHistory.
void WPCLIPanelController::clearHistory() { WPCLIHistoryStore::shared().clear(site_.id); }

void WPCLIPanelController::copyOutput() const {
    const auto& output = run_.output();
    if (!output) return;
    // Takes stdout when it has text and stderr otherwise. When both are empty, an empty string
    // goes to the clipboard.
    const std::string& text = output->stdout.empty() ? output->stderr : output->stdout;
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace qvrn
