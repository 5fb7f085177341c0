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

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {
    QDir().mkpath(folder_);
    ::chmod(QFile::encodeName(folder_).constData(), 0700);
    const QByteArray lockPath = QFile::encodeName(QDir(folder_).filePath(lockName));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        primary_ = true;
        return;
    }
    // The kernel drops the lock when this process ends, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    lockFd_ = fd;
    primary_ = true;
    listen();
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
                if (socket->readAll().startsWith("raise")) emit raiseRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool SingleInstance::askPrimaryToRaise(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(QDir(folder_).filePath(socketName));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(raiseRequest);
    return socket.waitForBytesWritten(timeoutMs);
}

}  // namespace qvrn
