#pragma once

#include "runtime/RunningOperations.h"
#include "site/DockerCLI.h"
#include "site/ShellResult.h"
#include "site/Site.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace qvrn {

// The WP-CLI command of one site and the last result of its console. The application state
// keeps one per site for the whole run, so that a command goes on to its end whatever site
// is shown and stays among the running work, and a console opened again for the site shows
// it running, then its end. Only quitting ends a command early. GUI thread only.
class WPCLIRun : public QObject {
    Q_OBJECT
public:
    // Output beyond this many bytes per stream is cut from the front.
    static constexpr std::size_t outputLimit = 1024 * 1024;

    // Its command runs as an entry of `operations`, which outlives it.
    WPCLIRun(RunningOperations& operations, std::string siteID, QObject* parent = nullptr);

    bool isRunning() const { return operations_.runsCommand(siteID_); }
    // The trimmed text of the last command run or refused.
    const QString& command() const { return command_; }
    const std::optional<ShellResult>& output() const { return output_; }
    // Which of the two texts was cut: each then starts at a line inside what was printed.
    bool stdoutWasCut() const { return stdoutWasCut_; }
    bool stderrWasCut() const { return stderrWasCut_; }

    // Runs the trimmed `command` in the site's containers, unless one runs already (false).
    // A result enters the site's history.
    bool start(const Site& site, const QString& command, std::shared_ptr<DockerCLI> docker);
    // A command refused before anything ran, with the result that says why.
    void refuse(const QString& command, ShellResult result);

signals:
    void runningChanged();
    void outputChanged();

private:
    void setOutput(std::optional<ShellResult> output);

    RunningOperations& operations_;
    std::string siteID_;
    QString command_;
    std::optional<ShellResult> output_;
    bool stdoutWasCut_ = false;
    bool stderrWasCut_ = false;
};

}  // namespace qvrn
