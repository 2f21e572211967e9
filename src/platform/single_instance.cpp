/*
 * Lets a later launch pass a reopen to the host already running, over a local socket whose path
 * both sides get from socketPath(). handToRunningInstance() is the client, which counts any reply
 * as success; listen() is the server. The hand-off must be tried before listen(), which removes
 * whatever socket is at the path.
 */
#include "platform/single_instance.h"

#include <unistd.h>

#include <cstdlib>

#include <QLocalServer>
#include <QLocalSocket>

#include "data_folder.h"
#include "private_file.h"

namespace {

// Applies to each of three waits in turn, so a hand-off can block for about 6 seconds.
constexpr int kHandOffMilliseconds = 2000;

}  // namespace

QString SingleInstance::socketPath(QString* reason) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty XDG_RUNTIME_DIR counts as unset; "/run/user/1000" leads to
    // "/run/user/1000/pelmora/host.sock".
    const std::string folder =
        (runtime != nullptr && runtime[0] == '/' ? std::string(runtime)
                                                 : xdgFolder("XDG_STATE_HOME", ".local/state")) +
        "/pelmora";
    std::string why;
    const int opened = makeFolders(folder, &why) ? openPrivateFolder(folder, &why) : -1;
    if (opened < 0) {
        *reason = QString::fromStdString(folder + ": " + why);
        return {};
    }
    ::close(opened);
    return QString::fromStdString(folder) + QStringLiteral("/host.sock");
}

bool SingleInstance::handToRunningInstance() {
    QString reason;
    const QString path = socketPath(&reason);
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
    const QString path = socketPath(&unavailableReason_);
    if (path.isEmpty()) return false;
    server_ = new QLocalServer(this);
    // No host answered on the socket, so whatever is left there is stale.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        unavailableReason_ = path + QStringLiteral(": ") + server_->errorString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this, onReopen] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            // Pending sockets are children of server_, so without this they would pile up until it
            // is destroyed.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [socket, onReopen] {
                if (!socket->readAll().contains("reopen")) return;
                socket->write("ok\n");
                // Pushes the answer out before onReopen() runs, so a slow reopen does not use up
                // the client's wait.
                socket->flush();
                onReopen();
            });
        }
    });
    return true;
}
