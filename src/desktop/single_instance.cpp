#include "desktop/single_instance.h"

#include <unistd.h>

#include <memory>
#include <optional>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/bundle.h"

void SingleInstance::removeSocket() const {
    // Only a host that listens has a socket of its own: no other host can listen there meanwhile.
    if (!listening_.isEmpty()) static_cast<void>(::unlink(QFile::encodeName(listening_).constData()));
}

void SingleInstance::listen(const LaunchClaim& claim,
                            const std::function<void(const LaunchTokens&)>& onReopen,
                            const std::function<void(const QString& version)>& onReplaced) {
    tookOver_ = claim.tookOverFromAnotherVersion();
    const QString& path = claim.socketPath();
    if (path.isEmpty()) {
        unavailableReason_ = claim.unavailableReason();
        return;
    }
    server_ = new QLocalServer(this);
    // No host answered on the socket, and no other launch can be between that and this, so whatever is
    // left there is stale.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        unavailableReason_ = path + QStringLiteral(": ") + server_->errorString();
        return;
    }
    listening_ = path;
    connect(server_, &QLocalServer::newConnection, this, [this, onReopen, onReplaced] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto request = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, onReopen, onReplaced, request] {
                *request += socket->readAll();
                if (request->size() > kLargestReopenRequest) {
                    socket->abort();
                    return;
                }
                if (!request->endsWith("\n\n")) return;
                const std::optional<ReopenRequest> reopen = readReopenRequest(*request);
                request->clear();
                if (!reopen) return;
                const QString version = QString::fromUtf8(reopen->version);
                const bool replaced = !version.isEmpty() && version != buildVersion();
                socket->write(replaced ? kReplaced : kReopened);
                socket->flush();
                if (replaced) {
                    onReplaced(version);
                } else {
                    onReopen(reopen->tokens);
                }
            });
        }
    });
}
