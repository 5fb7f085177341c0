#include "panels/site/SiteLogsController.h"

#include "runtime/RunInPool.h"
#include "site/DockerCLI.h"

#include <QPointer>

#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>

namespace qvrn {

// One run of the log process, shared by the controller (which may cancel it) and the
// worker that reads it.
struct SiteLogsController::Session {
    std::mutex mutex;
    std::unique_ptr<ShellStream> stream;
    bool cancelled = false;
    // Output read but not yet handed to the GUI thread: a chatty container's pieces join
    // the one hand-over already queued instead of queueing one each.
    std::string unread;
    bool handOverQueued = false;

    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (stream) stream->cancel();
    }
};

namespace {

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
    }
}

}  // namespace

SiteLogsController::SiteLogsController(std::shared_ptr<DockerCLI> docker, Site site, QObject* parent)
    : QObject(parent), docker_(std::move(docker)), site_(std::move(site)) {}

SiteLogsController::~SiteLogsController() {
    if (session_) session_->cancel();
}

void SiteLogsController::setAutoScroll(bool on) {
    if (autoScroll_ == on) return;
    autoScroll_ = on;
    emit autoScrollChanged();
}

void SiteLogsController::setStreaming(bool streaming) {
    if (isStreaming_ == streaming) return;
    isStreaming_ = streaming;
    emit streamingChanged();
}

void SiteLogsController::startStreaming() {
    // A stream still held (a resume right after a pause) ends first: one log process per panel.
    if (session_) session_->cancel();
    auto session = std::make_shared<Session>();
    session_ = session;
    const unsigned generation = ++generation_;
    setStreaming(true);
    runInPool(
        this,
        [docker = docker_, site = site_, session, post = guard_.poster(), generation, self = QPointer(this)] {
            // A docker that cannot be started would give a stream that just ends: say why instead.
            if (::access(docker->dockerPath().c_str(), X_OK) != 0) throw DockerError::dockerNotInstalled();
            std::unique_ptr<ShellStream> stream = docker->logs(site.path().string(), site.composeProjectName());
            ShellStream* reader = stream.get();
            {
                std::lock_guard lock(session->mutex);
                if (session->cancelled) return;
                session->stream = std::move(stream);
            }
            while (auto piece = reader->next()) {
                {
                    std::lock_guard lock(session->mutex);
                    session->unread += *piece;
                    if (std::exchange(session->handOverQueued, true)) continue;
                }
                post([self, generation, session] {
                    std::string text;
                    {
                        std::lock_guard lock(session->mutex);
                        text = std::exchange(session->unread, {});
                        session->handOverQueued = false;
                    }
                    if (self && self->generation_ == generation) self->receivePiece(QString::fromStdString(text));
                });
            }
            std::lock_guard lock(session->mutex);
            session->stream.reset();  // ends the log process
        },
        [this, generation](const TaskResult<void>& result) {
            if (generation != generation_) return;  // a newer stream owns the panel now
            if (!result.ok()) appendError(QString::fromStdString(result.error()->message));
            streamEnded(generation);
        });
}

void SiteLogsController::streamEnded(unsigned generation) {
    if (generation != generation_) return;
    flushPartialLine();
    session_.reset();
    setStreaming(false);
}

void SiteLogsController::stopStreaming() {
    if (session_) session_->cancel();
    session_.reset();
    ++generation_;  // whatever the old stream still delivers is dropped
    flushPartialLine();
    setStreaming(false);
}

void SiteLogsController::toggleStreaming() {
    if (isStreaming_) {
        stopStreaming();
    } else {
        startStreaming();
    }
}

void SiteLogsController::clearLogs() {
    if (logs_.isEmpty()) return;
    logs_.clear();
    emit cleared();
}

void SiteLogsController::receivePiece(const QString& piece) {
    const QString text = partialLine_ + piece;
    partialLine_.clear();
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i])) continue;
        if (i > start) lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    partialLine_ = text.mid(start);
    appendLines(lines);
}

void SiteLogsController::flushPartialLine() {
    if (partialLine_.isEmpty()) return;
    appendLines({partialLine_});
    partialLine_.clear();
}

void SiteLogsController::appendLines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    logs_.append(lines);
    int dropped = 0;
    if (logs_.size() > lineLimit) {
        dropped = static_cast<int>(logs_.size() - lineLimit);
        logs_.remove(0, dropped);
    }
    // Lines beyond the limit within one piece never reach the view.
    const QStringList shown = lines.size() > lineLimit ? lines.mid(lines.size() - lineLimit) : lines;
    emit linesAppended(shown, dropped - static_cast<int>(lines.size() - shown.size()));
}

void SiteLogsController::appendError(const QString& message) {
    logs_.append("[Error: " + message + "]");
    emit linesAppended({logs_.back()}, 0);
}

}  // namespace qvrn
