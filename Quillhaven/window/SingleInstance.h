#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace qvrn {

// One running application per user: two would overwrite each other's site list. The first
// instance holds a lock in the user's runtime folder and listens beside it; a later one finds
// the lock taken, asks the first to raise its main window, and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder`: a private folder of this user (the runtime folder); made when missing.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The user's runtime folder for the application.
    static QString defaultFolder();

    // True when this process holds the lock.
    // Also true when no lock could be had at all: better to run than to refuse to start.
    bool isPrimary() const { return primary_; }
    // From a second instance: asks the first to raise its window. False when it did not answer.
    bool askPrimaryToRaise(int timeoutMs = 2000) const;
    // Stops listening and removes the socket file, for an exit that skips destructors.
    void close();

signals:
    // A later instance asked for the main window.
    void raiseRequested();

private:
    void listen();

    QString folder_;
    int lockFd_ = -1;
    bool primary_ = false;
    QLocalServer* server_ = nullptr;
};

}  // namespace qvrn
