#pragma once

#include "runtime/WPCLIRun.h"
#include "site/ShellResult.h"
#include "site/Site.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace qvrn {

class AppState;

// The WP-CLI console of one site: the command field, one run at a time, the refusal of
// commands that need a terminal, the last result and the site's recent commands. The run
// and its result belong to the site's WPCLIRun, which the application state keeps: a
// command goes on when the controller goes (another site selected), and a controller made
// again for the site shows it running, then its end.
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
    static constexpr std::size_t outputLimit = WPCLIRun::outputLimit;

    WPCLIPanelController(AppState& appState, Site site, QObject* parent = nullptr);

    const Site& site() const { return site_; }
    void setSite(const Site& site);

    const QString& command() const { return command_; }
    void setCommand(const QString& command);
    bool isRunning() const { return run_.isRunning(); }
    const std::optional<ShellResult>& output() const { return run_.output(); }
    // Earlier output of the shown result was cut to keep the last `outputLimit` bytes.
    bool outputWasCut() const { return stdoutWasCut() || stderrWasCut(); }
    // Which of the two texts was cut: each then starts at a line inside what was printed.
    bool stdoutWasCut() const { return run_.stdoutWasCut(); }
    bool stderrWasCut() const { return run_.stderrWasCut(); }
    const QString& lastCommand() const { return run_.command(); }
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
    AppState& appState_;
    Site site_;
    WPCLIRun& run_;
    QString command_;
    QStringList history_;
};

}  // namespace qvrn
