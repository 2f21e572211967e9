#include "platform/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

constexpr int kHandOffMilliseconds = 2000;

// A folder of ours that only this user can enter; created when missing.
bool isPrivateFolder(const QString& path) {
    ::mkdir(path.toUtf8().constData(), 0700);
    struct stat info {};
    return ::lstat(path.toUtf8().constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

QString SingleInstance::socketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = runtime.startsWith('/')
                               ? runtime + "/pelmora"
                               : QDir::tempPath() + "/pelmora-" + QString::number(::getuid());
    return isPrivateFolder(folder) ? folder + "/host.sock" : QString();
}

bool SingleInstance::handToRunningInstance() {
    const QString path = socketPath();
    if (path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kHandOffMilliseconds)) return false;
    socket.write("reopen\n");
    const bool sent = socket.waitForBytesWritten(kHandOffMilliseconds);
    // The running host answers once it has taken the request.
    const bool taken = sent && socket.waitForReadyRead(kHandOffMilliseconds);
    socket.disconnectFromServer();
    return taken;
}

bool SingleInstance::listen(const std::function<void()>& onReopen) {
    const QString path = socketPath();
    if (path.isEmpty()) return false;
    server_ = new QLocalServer(this);
    // No host answered on the socket, so whatever is left there is stale.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) return false;
    connect(server_, &QLocalServer::newConnection, this, [this, onReopen] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [socket, onReopen] {
                if (!socket->readAll().contains("reopen")) return;
                socket->write("ok\n");
                socket->flush();
                onReopen();
            });
        }
    });
    return true;
}
