#include "desktop/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <QLocalServer>
#include <QLocalSocket>

#include "common/data_folder.h"
#include "common/private_file.h"

namespace {

constexpr int kHandOffMilliseconds = 2000;
// Longer than a whole hand-off; a launch that holds the lock longer is stuck, and the others go on.
constexpr auto kLockPatience = std::chrono::seconds(10);

// The lock that makes "hand off, else listen" one step; released when the descriptor is closed, also
// by the kernel when a launch dies holding it.
class LaunchLock {
  public:
    explicit LaunchLock(const QString& path) {
        fd_ = ::open(path.toUtf8().constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~LaunchLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    LaunchLock(const LaunchLock&) = delete;
    LaunchLock& operator=(const LaunchLock&) = delete;

  private:
    int fd_ = -1;
};

// A reopen, then a line for each token, then an empty line.
constexpr char kReopen[] = "reopen\n";
constexpr char kActivationTokenLine[] = "activation-token ";
constexpr char kStartupIdLine[] = "startup-id ";
// Far more than a reopen with its tokens takes; a sender of more is not a launch of ours.
constexpr qsizetype kLargestRequest = 4096;

// A token is passed on as it came when it is a short run of visible characters; anything else is none.
QByteArray plainToken(const QByteArray& token) {
    const bool plain = token.size() <= 1024 &&
                       std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    return plain ? token : QByteArray();
}

QByteArray reopenRequest(const LaunchTokens& tokens) {
    QByteArray request = kReopen;
    if (!tokens.activationToken.isEmpty()) request += kActivationTokenLine + tokens.activationToken + '\n';
    if (!tokens.startupId.isEmpty()) request += kStartupIdLine + tokens.startupId + '\n';
    return request + '\n';
}

// The tokens of a whole request; none when it is not a reopen.
std::optional<LaunchTokens> readReopenRequest(const QByteArray& request) {
    if (!request.startsWith(kReopen)) return std::nullopt;
    LaunchTokens tokens;
    for (const QByteArray& line : request.split('\n')) {
        if (line.startsWith(kActivationTokenLine))
            tokens.activationToken = plainToken(line.mid(sizeof(kActivationTokenLine) - 1));
        if (line.startsWith(kStartupIdLine))
            tokens.startupId = plainToken(line.mid(sizeof(kStartupIdLine) - 1));
    }
    return tokens;
}

// Hands a reopen to the host listening at path; false when nothing listens there. A host that accepts
// the connection is running: it takes the reopen once its event loop turns, even if that is slower
// than the wait for its answer, and its socket must never be taken from it.
bool handOff(const QString& path, const LaunchTokens& tokens) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kHandOffMilliseconds)) return false;
    socket.write(reopenRequest(tokens));
    if (socket.waitForBytesWritten(kHandOffMilliseconds))
        static_cast<void>(socket.waitForReadyRead(kHandOffMilliseconds));
    socket.disconnectFromServer();
    return true;
}

}  // namespace

QString SingleInstance::socketPath(QString* reason) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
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

LaunchTokens LaunchTokens::ofThisLaunch() {
    return {plainToken(qgetenv("XDG_ACTIVATION_TOKEN")), plainToken(qgetenv("DESKTOP_STARTUP_ID"))};
}

bool SingleInstance::claim(const LaunchTokens& tokens,
                           const std::function<void(const LaunchTokens&)>& onReopen) {
    const QString path = socketPath(&unavailableReason_);
    if (path.isEmpty()) return true;
    const LaunchLock lock(path + QStringLiteral(".lock"));
    if (handOff(path, tokens)) return false;
    listen(path, onReopen);
    return true;
}

void SingleInstance::listen(const QString& path, const std::function<void(const LaunchTokens&)>& onReopen) {
    server_ = new QLocalServer(this);
    // No host answered on the socket, and no other launch can be between that and this, so whatever is
    // left there is stale.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        unavailableReason_ = path + QStringLiteral(": ") + server_->errorString();
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this, onReopen] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto request = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, onReopen, request] {
                *request += socket->readAll();
                if (request->size() > kLargestRequest) {
                    socket->abort();
                    return;
                }
                if (!request->endsWith("\n\n")) return;
                const std::optional<LaunchTokens> tokens = readReopenRequest(*request);
                request->clear();
                if (!tokens) return;
                socket->write("ok\n");
                socket->flush();
                onReopen(*tokens);
            });
        }
    });
}
