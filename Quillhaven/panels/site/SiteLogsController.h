#pragma once

#include "runtime/PostGuard.h"
#include "site/Site.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace qvrn {

class DockerCLI;

// Follows the log output of one site's containers (`docker compose logs -f --tail 100`)
// into a capped list of lines. The log process runs while streaming and ends on pause,
// when the controller goes (another site selected, the site stopped) and at quit.
class SiteLogsController : public QObject {
    Q_OBJECT
public:
    static constexpr int lineLimit = 5000;

    SiteLogsController(std::shared_ptr<DockerCLI> docker, Site site, QObject* parent = nullptr);
    ~SiteLogsController() override;

    const Site& site() const { return site_; }
    void setSite(const Site& site) { site_ = site; }

    const QStringList& logs() const { return logs_; }
    bool isStreaming() const { return isStreaming_; }
    bool autoScroll() const { return autoScroll_; }
    void setAutoScroll(bool on);

    void startStreaming();
    void stopStreaming();
    void toggleStreaming();
    void clearLogs();
    // Appends whole lines and keeps the newest `lineLimit`.
    void appendLines(const QStringList& lines);
    // One line saying why the stream could not start; not subject to the limit.
    void appendError(const QString& message);

    // One piece of output as the stream delivers it. A line the process wrote in two reads
    // arrives in two pieces: the unfinished end of a piece waits for the next one.
    void receivePiece(const QString& piece);

    struct Session;

signals:
    // `dropped` oldest lines went to make room for `lines` at the end.
    void linesAppended(const QStringList& lines, int dropped);
    void cleared();
    void streamingChanged();
    void autoScrollChanged();

private:
    void setStreaming(bool streaming);
    void flushPartialLine();
    void streamEnded(unsigned generation);

    std::shared_ptr<DockerCLI> docker_;
    Site site_;
    QStringList logs_;
    QString partialLine_;
    bool isStreaming_ = false;
    bool autoScroll_ = true;
    unsigned generation_ = 0;
    std::shared_ptr<Session> session_;
    PostGuard guard_{this};
};

}  // namespace qvrn
