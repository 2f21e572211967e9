#include "platform/launch_claim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sysexits.h>
#include <unistd.h>

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/data_folder.h"
#include "common/private_file.h"
#include "platform/bundle.h"

namespace {

constexpr auto kHandOffPatience = std::chrono::milliseconds(2000);
// How long a launch of another version waits for the host it replaces to end: that host first stops
// the core it started, which may take the whole stop grace period.
constexpr auto kReplacePatience = std::chrono::seconds(75);
// Longer than a whole hand-off; a launch that holds the lock longer is stuck, and the others go on.
constexpr auto kLockPatience = std::chrono::seconds(10);

constexpr char kReopen[] = "reopen\n";
constexpr char kVersionLine[] = "version ";
constexpr char kActivationTokenLine[] = "activation-token ";
constexpr char kStartupIdLine[] = "startup-id ";
// What a launch says when the host took its reopen but did not answer within the hand-off's wait.
constexpr char kUnanswered[] =
    "pelmora-host: the running Pelmora took this launch but did not answer within 2 s; it may still come "
    "forward once it can. / 動作中の Pelmora はこの起動を受け取りましたが、2 秒以内に応答しませんでした。"
    "応答できるようになってから前面に出ることがあります。\n";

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

// A connection to the host listening at path, or -1 when none listens there; the connection's writes
// give up after the hand-off's patience.
int connectToHost(const QString& path) {
    const std::optional<sockaddr_un> address = launchSocketAddress(path);
    if (!address) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kHandOffPatience);
    const timeval patience{.tv_sec = static_cast<time_t>(seconds.count()), .tv_usec = 0};
    // Also bounds the connect itself, which waits while a busy host's backlog is full.
    static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience)));
    int connected = 0;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendWhole(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // No SIGPIPE from a host that hung up: the launch has not set its signals up yet.
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// The host's answer: its first line, or what came before it hung up or the patience ran out.
QByteArray readAnswer(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kHandOffPatience;
    QByteArray answer;
    while (!answer.contains('\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, n);
    }
    return answer;
}

enum class HandOff { nobodyListens, reopened, unanswered, replaced };

// Hands a reopen to the host listening at path. A host that accepts the connection is running: it takes
// the reopen once its event loop turns, even if that is slower than the wait for its answer, and its
// socket must never be taken from it, unless it answers that this launch replaces it.
HandOff handOff(const QString& path, const LaunchTokens& tokens) {
    const int fd = connectToHost(path);
    if (fd < 0) return HandOff::nobodyListens;
    const QByteArray answer = sendWhole(fd, reopenRequest(tokens)) ? readAnswer(fd) : QByteArray();
    ::close(fd);
    if (answer.isEmpty()) return HandOff::unanswered;
    return answer == kReplaced ? HandOff::replaced : HandOff::reopened;
}

// Waits until no host listens at path any more; false when one still does after the patience.
bool waitForTheHostToEnd(const QString& path) {
    const auto deadline = std::chrono::steady_clock::now() + kReplacePatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = connectToHost(path);
        if (fd < 0) return true;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The lock that makes "hand off, else listen" one step; released when the descriptor is closed, also
// by the kernel when a launch dies holding it. -1 when there is no lock file.
int takeLaunchLock(const QString& path) {
    const int fd = ::open(path.toUtf8().constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fd;
}

}  // namespace

LaunchTokens LaunchTokens::ofThisLaunch() {
    return {plainToken(qgetenv("XDG_ACTIVATION_TOKEN")), plainToken(qgetenv("DESKTOP_STARTUP_ID"))};
}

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

std::optional<sockaddr_un> launchSocketAddress(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    return address;
}

QString LaunchClaim::socketPathFor(QString* reason) {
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

LaunchClaim::LaunchClaim(const LaunchTokens& tokens) {
    const QString path = socketPathFor(&unavailableReason_);
    if (path.isEmpty()) return;
    lock_ = takeLaunchLock(path + QStringLiteral(".lock"));
    switch (handOff(path, tokens)) {
        case HandOff::reopened:
            handedOver_ = true;
            return;
        case HandOff::unanswered:
            // Nothing of this launch has started yet, so it ends here, like the other launches that
            // cannot reach what they need.
            static_cast<void>(std::fputs(kUnanswered, stderr));
            ::_exit(EX_UNAVAILABLE);
        case HandOff::replaced:
            if (!waitForTheHostToEnd(path)) {
                handedOver_ = true;
                return;
            }
            tookOver_ = true;
            break;
        case HandOff::nobodyListens:
            break;
    }
    socketPath_ = path;
}

LaunchClaim::~LaunchClaim() {
    if (lock_ >= 0) ::close(lock_);
}
