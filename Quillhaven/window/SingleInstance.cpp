#include "window/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrn {

namespace {

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.sock";
constexpr const char* raiseRequest = "raise\n";
constexpr const char* raisedAnswer = "raised\n";
constexpr const char* stoppingAnswer = "stopping\n";

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {
    QDir().mkpath(folder_);
    ::chmod(QFile::encodeName(folder_).constData(), 0700);
    if (tryLock()) listen();
}

// True when this process holds the lock now, or when no lock can be had at all.
bool SingleInstance::tryLock() {
    const QByteArray lockPath = QFile::encodeName(QDir(folder_).filePath(lockName));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        primary_ = true;
        return false;
    }
    // The kernel drops the lock when this process ends, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    primary_ = true;
    return true;
}

bool SingleInstance::tryToBecomePrimary() {
    if (!primary_ && tryLock()) listen();
    return primary_;
}

SingleInstance::~SingleInstance() {
    close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::close() {
    if (server_) server_->close();
}

QString SingleInstance::defaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath("Quillhaven");
}

void SingleInstance::listen() {
    const QString path = QDir(folder_).filePath(socketName);
    // Holding the lock, any socket file left there is a dead instance's.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().startsWith("raise")) return socket->disconnectFromServer();
                socket->write(stopping_ ? stoppingAnswer : raisedAnswer);
                // Now, not on a later turn of the event loop: the answer must not wait on it.
                socket->flush();
                socket->disconnectFromServer();
                emit raiseRequested();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

SingleInstance::Answer SingleInstance::askPrimaryToRaise(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(QDir(folder_).filePath(socketName));
    if (!socket.waitForConnected(timeoutMs)) return Answer::none;
    socket.write(raiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) return Answer::none;
    while (!socket.canReadLine() && socket.waitForReadyRead(timeoutMs)) {
    }
    const QByteArray answer = socket.readLine();
    if (answer == raisedAnswer) return Answer::raised;
    if (answer == stoppingAnswer) return Answer::stopping;
    return Answer::none;
}

}  // namespace qvrn
