#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace qvrn {

// One running application per user: two would overwrite each other's site list. The first
// instance holds a lock in the user's runtime folder and listens beside it; a later one finds
// the lock taken and asks the first to raise its main window. When the first is stopping (or
// no longer answers), the later one waits for the lock and then runs in its place.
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
    enum class Answer { raised, stopping, none };
    // From a second instance: asks the first to raise its window.
    Answer askPrimaryToRaise(int timeoutMs = 2000) const;
    // From a second instance: takes the lock if the first has ended, and listens in its
    // place. True when this process holds the lock now.
    bool tryToBecomePrimary();
    // The first instance's answer to a later start: stopping tells it to wait.
    void setStopping(bool stopping) { stopping_ = stopping; }
    // Stops listening and removes the socket file, for an exit that skips destructors.
    void close();

signals:
    // A later instance asked for the main window.
    void raiseRequested();

private:
    void listen();
    bool tryLock();

    QString folder_;
    int lockFd_ = -1;
    bool primary_ = false;
    bool stopping_ = false;
    QLocalServer* server_ = nullptr;
};

}  // namespace qvrn
