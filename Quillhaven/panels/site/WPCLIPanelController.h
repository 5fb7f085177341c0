#pragma once

#include "site/ShellResult.h"
#include "site/Site.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace qvrn {

class AppState;

// The WP-CLI console of one site: the command field, one run at a time, the refusal of
// commands that need a terminal, the last result and the site's recent commands. A command
// still running when the controller goes (another site selected) is ended; its result
// still enters the history.
class WPCLIPanelController : public QObject {
    Q_OBJECT
public:
    struct QuickCommand {
        QString label;
        QString symbol;
        QString command;
    };
    static const std::vector<QuickCommand>& quickCommands();
    static const QStringList& interactiveCommands();
    // Output beyond this many bytes per stream is cut from the front.
    static constexpr std::size_t outputLimit = 1024 * 1024;

    WPCLIPanelController(AppState& appState, Site site, QObject* parent = nullptr);
    ~WPCLIPanelController() override;

    const Site& site() const { return site_; }
    void setSite(const Site& site);

    const QString& command() const { return command_; }
    void setCommand(const QString& command);
    bool isRunning() const { return isRunning_; }
    const std::optional<ShellResult>& output() const { return output_; }
    // Earlier output of the shown result was cut to keep the last `outputLimit` bytes.
    bool outputWasCut() const { return stdoutWasCut_ || stderrWasCut_; }
    // Which of the two texts was cut: each then starts at a line inside what was printed.
    bool stdoutWasCut() const { return stdoutWasCut_; }
    bool stderrWasCut() const { return stderrWasCut_; }
    const QString& lastCommand() const { return lastCommand_; }
    const QStringList& history() const { return history_; }
    bool isSiteRunning() const;
    // The compose service commands run in: "php" for nginx sites, "wordpress" for apache.
    QString serviceName() const;

    void runCommand();
    void runQuickCommand(const QuickCommand& quick);
    void useHistoryEntry(const QString& entry);
    void loadHistory();
    void clearHistory();
    void copyOutput() const;

    // The interactive command that `trimmed` would start, looking past leading global
    // options ("--path=/x shell"); none for commands that may run here.
    static std::optional<QString> interactiveCommand(const QString& trimmed);
    // `text` without spaces and tabs at either end (line breaks stay).
    static QString trimmedCommand(const QString& text);

signals:
    void commandChanged();
    void runningChanged();
    void outputChanged();
    void historyChanged();
    void siteRunningChanged();

private:
    void setRunning(bool running);
    void setOutput(std::optional<ShellResult> output);
    void finishRun(ShellResult result);

    AppState& appState_;
    Site site_;
    QString command_;
    bool isRunning_ = false;
    std::optional<ShellResult> output_;
    bool stdoutWasCut_ = false;
    bool stderrWasCut_ = false;
    QString lastCommand_;
    QStringList history_;
    std::stop_source runStop_;
};

}  // namespace qvrn
