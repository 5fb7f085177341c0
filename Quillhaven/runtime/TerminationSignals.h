#pragma once

#include <QObject>

class QSocketNotifier;

namespace qvrn {

// Turns SIGTERM, SIGINT and SIGHUP (logout, `kill`, a service manager, Ctrl+C) into a
// signal on the GUI thread, so that they take the path of a confirmed quit. The handler
// only writes the signal's number to a pipe; everything else happens in the event loop.
// One instance per process; the default handling comes back when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPipe();

    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qvrn
