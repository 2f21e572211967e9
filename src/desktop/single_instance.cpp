#include "desktop/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include "common/data_folder.h"
#include "common/private_file.h"
#include "platform/bundle.h"

namespace {

constexpr int kHandOffMilliseconds = 2000;
// How long a launch of another version waits for the host it replaces to end: that host first stops
// the core it started, which may take the whole stop grace period.
constexpr auto kReplacePatience = std::chrono::seconds(75);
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

// A reopen, then a line for the launch's version and one for each token, then an empty line. The host
// answers "ok", or "replaced" when the launch is of another version.
constexpr char kReopen[] = "reopen\n";
constexpr char kVersionLine[] = "version ";
constexpr char kActivationTokenLine[] = "activation-token ";
constexpr char kStartupIdLine[] = "startup-id ";
constexpr char kReplaced[] = "replaced\n";
// What a launch says when the host took its reopen but did not answer within the hand-off's wait.
constexpr char kUnanswered[] =
    "pelmora-host: the running Pelmora took this launch but did not answer within 2 s; it may still come "
    "forward once it can. / 動作中の Pelmora はこの起動を受け取りましたが、2 秒以内に応答しませんでした。"
    "応答できるようになってから前面に出ることがあります。\n";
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
    request += kVersionLine + buildVersion().toUtf8() + '\n';
    if (!tokens.activationToken.isEmpty()) request += kActivationTokenLine + tokens.activationToken + '\n';
    if (!tokens.startupId.isEmpty()) request += kStartupIdLine + tokens.startupId + '\n';
    return request + '\n';
}

struct ReopenRequest {
    LaunchTokens tokens;
    // Empty from a launch that did not say (an earlier version's).
    QByteArray version;
};

// The tokens and version of a whole request; none when it is not a reopen.
std::optional<ReopenRequest> readReopenRequest(const QByteArray& request) {
    if (!request.startsWith(kReopen)) return std::nullopt;
    ReopenRequest reopen;
    LaunchTokens& tokens = reopen.tokens;
    for (const QByteArray& line : request.split('\n')) {
        if (line.startsWith(kVersionLine)) reopen.version = plainToken(line.mid(sizeof(kVersionLine) - 1));
        if (line.startsWith(kActivationTokenLine))
            tokens.activationToken = plainToken(line.mid(sizeof(kActivationTokenLine) - 1));
        if (line.startsWith(kStartupIdLine))
            tokens.startupId = plainToken(line.mid(sizeof(kStartupIdLine) - 1));
    }
    return reopen;
}

enum class HandOff { nobodyListens, reopened, unanswered, replaced };

// Hands a reopen to the host listening at path. A host that accepts the connection is running: it takes
// the reopen once its event loop turns, even if that is slower than the wait for its answer, and its
// socket must never be taken from it, unless it answers that this launch replaces it.
HandOff handOff(const QString& path, const LaunchTokens& tokens) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kHandOffMilliseconds)) return HandOff::nobodyListens;
    socket.write(reopenRequest(tokens));
    QByteArray answer;
    if (socket.waitForBytesWritten(kHandOffMilliseconds) && socket.waitForReadyRead(kHandOffMilliseconds))
        answer = socket.readAll();
    socket.disconnectFromServer();
    if (answer.isEmpty()) return HandOff::unanswered;
    return answer == kReplaced ? HandOff::replaced : HandOff::reopened;
}

// Waits until no host listens at path any more; false when one still does after the patience.
bool waitForTheHostToEnd(const QString& path) {
    const auto deadline = std::chrono::steady_clock::now() + kReplacePatience;
    while (std::chrono::steady_clock::now() < deadline) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(kHandOffMilliseconds)) return true;
        socket.abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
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

void SingleInstance::removeSocket() const {
    // Only a host that listens has a socket of its own: no other host can listen there meanwhile.
    if (!listening_.isEmpty()) static_cast<void>(::unlink(QFile::encodeName(listening_).constData()));
}

LaunchTokens LaunchTokens::ofThisLaunch() {
    return {plainToken(qgetenv("XDG_ACTIVATION_TOKEN")), plainToken(qgetenv("DESKTOP_STARTUP_ID"))};
}

bool SingleInstance::claim(const LaunchTokens& tokens,
                           const std::function<void(const LaunchTokens&)>& onReopen,
                           const std::function<void(const QString& version)>& onReplaced) {
    const QString path = socketPath(&unavailableReason_);
    if (path.isEmpty()) return true;
    const LaunchLock lock(path + QStringLiteral(".lock"));
    switch (handOff(path, tokens)) {
        case HandOff::reopened:
            return false;
        case HandOff::unanswered:
            // Nothing of this launch has started yet, so it ends here, like the other launches that
            // cannot reach what they need.
            static_cast<void>(std::fputs(kUnanswered, stderr));
            ::_exit(EX_UNAVAILABLE);
        case HandOff::replaced:
            if (!waitForTheHostToEnd(path)) return false;
            tookOver_ = true;
            break;
        case HandOff::nobodyListens:
            break;
    }
    listen(path, onReopen, onReplaced);
    return true;
}

void SingleInstance::listen(const QString& path, const std::function<void(const LaunchTokens&)>& onReopen,
                            const std::function<void(const QString& version)>& onReplaced) {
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
                if (request->size() > kLargestRequest) {
                    socket->abort();
                    return;
                }
                if (!request->endsWith("\n\n")) return;
                const std::optional<ReopenRequest> reopen = readReopenRequest(*request);
                request->clear();
                if (!reopen) return;
                const QString version = QString::fromUtf8(reopen->version);
                const bool replaced = !version.isEmpty() && version != buildVersion();
                socket->write(replaced ? kReplaced : "ok\n");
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
