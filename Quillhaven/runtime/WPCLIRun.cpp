#include "runtime/WPCLIRun.h"

#include "runtime/RunInPool.h"
#include "runtime/WPCLIHistoryStore.h"

namespace qvrn {

namespace {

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

WPCLIRun::WPCLIRun(RunningOperations& operations, std::string siteID, QObject* parent)
    : QObject(parent), operations_(operations), siteID_(std::move(siteID)) {}

void WPCLIRun::setOutput(std::optional<ShellResult> output) {
    // Both texts are cut alone: a command that floods one must not hide the other.
    stdoutWasCut_ = output && keepTail(output->stdout, outputLimit);
    stderrWasCut_ = output && keepTail(output->stderr, outputLimit);
    output_ = std::move(output);
    emit outputChanged();
}

void WPCLIRun::refuse(const QString& command, ShellResult result) {
    command_ = command;
    setOutput(std::move(result));
}

bool WPCLIRun::start(const Site& site, const QString& command, std::shared_ptr<DockerCLI> docker) {
    if (isRunning()) return false;
    command_ = command;
    setOutput(std::nullopt);
    std::stop_source stop;
    // Quitting names the command and lets it finish: a search-replace cut midway leaves a
    // database half rewritten. Once its grace is over it is stopped, within the quit's own
    // limit. The task holds the entry until the command has returned.
    RunningOperations::Operation entry{RunningOperations::Kind::command, site.id, site.name, {}, {}};
    entry.command = command.toStdString();
    entry.cutOff = [stop]() mutable { stop.request_stop(); };
    const auto ticket = operations_.begin(std::move(entry));
    emit runningChanged();
    runInPool(
        this,
        [docker = std::move(docker), site, text = command.toStdString(), token = stop.get_token(), ticket] {
            return docker->runWPCLI(site.path().string(), site.composeProjectName(), text, site.webServer, token);
        },
        [this, siteID = site.id, command, ticket](TaskResult<ShellResult> result) {
            if (result.ok()) WPCLIHistoryStore::shared().add(siteID, command);
            setOutput(result.ok() ? std::move(result.value()) : ShellResult{"", result.error()->message, 1});
            // The command is over once its result is here, whenever the worker lets go of the task.
            operations_.end(ticket);
            emit runningChanged();
        });
    return true;
}

}  // namespace qvrn
