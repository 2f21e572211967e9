#include "desktop/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <QFile>
#include <QSocketNotifier>

#include "platform/bundle.h"

namespace {

// One launch's connection: its request is read as it comes and answered once whole, and the connection
// ends. A sender of more than a reopen takes is cut off.
class LaunchConnection : public QObject {
  public:
    using Answered = std::function<void(const ReopenRequest&, bool replaced)>;

    LaunchConnection(int fd, QObject* parent, Answered answered)
        : QObject(parent),
          fd_(fd),
          readable_(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
          answered_(std::move(answered)) {
        connect(readable_, &QSocketNotifier::activated, this, [this] { read(); });
    }
    ~LaunchConnection() override { ::close(fd_); }
    LaunchConnection(const LaunchConnection&) = delete;
    LaunchConnection& operator=(const LaunchConnection&) = delete;

  private:
    void read() {
        std::array<char, 1024> buffer{};
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got <= 0) break;  // the launch went away, or the connection failed
            request_.append(buffer.data(), got);
            if (request_.size() > kLargestReopenRequest) break;
            if (!request_.endsWith("\n\n")) continue;
            const std::optional<ReopenRequest> reopen = readReopenRequest(request_);
            request_.clear();
            if (!reopen) continue;
            const QString version = QString::fromUtf8(reopen->version);
            const bool replaced = !version.isEmpty() && version != buildVersion();
            // A few bytes into a fresh connection's empty buffer: the send takes them whole.
            const char* answer = replaced ? kReplaced : kReopened;
            static_cast<void>(::send(fd_, answer, std::strlen(answer), MSG_NOSIGNAL));
            answered_(*reopen, replaced);
            break;
        }
        readable_->setEnabled(false);
        deleteLater();
    }

    int fd_;
    QSocketNotifier* readable_;
    Answered answered_;
    QByteArray request_;
};

}  // namespace

SingleInstance::~SingleInstance() {
    if (listener_ >= 0) ::close(listener_);
}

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
    const std::optional<sockaddr_un> address = launchSocketAddress(path);
    if (!address) {
        unavailableReason_ = path + QStringLiteral(": the path is too long for a socket");
        return;
    }
    // No host answered on the socket, and no other launch can be between that and this, so whatever is
    // left there is stale.
    static_cast<void>(::unlink(address->sun_path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        unavailableReason_ = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
    }
    listener_ = fd;
    listening_ = path;
    onReopen_ = onReopen;
    onReplaced_ = onReplaced;
    accepting_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(accepting_, &QSocketNotifier::activated, this, [this] { acceptLaunches(); });
}

void SingleInstance::acceptLaunches() {
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // none waiting, or none to be had now: the notifier comes back for the next
        }
        new LaunchConnection(connection, this, [this](const ReopenRequest& reopen, bool replaced) {
            if (replaced) {
                onReplaced_(QString::fromUtf8(reopen.version));
            } else {
                onReopen_(reopen.tokens);
            }
        });
    }
}
