#include "core_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/private_file.h"
#include "peer_account.h"

namespace {

using Clock = std::chrono::steady_clock;

// A whole request must arrive this soon after the connection: the host and the page send theirs at once.
// An answered connection may go on sending as long before it is closed regardless.
constexpr auto kHoldDeadline = std::chrono::seconds(2);
// The request line and headers; longer heads are not from the host or a browser.
constexpr size_t kLargestHead = 8192;
// Bodies up to this size are waited for in full; a larger one is refused unread by its route.
constexpr size_t kLargestAwaitedBody = size_t{64} * 1024;
// Enough for the page's requests, the host's and a passphrase check that waits on its own thread.
constexpr size_t kWorkers = 6;
// Connections held before the oldest is dropped to make room.
constexpr size_t kMostHeld = 1024;
constexpr int kBacklog = 128;

constexpr std::string_view kForeignAccountBody =
    R"({"error":"this service answers only to the account that runs it","reason":"forbidden"})";

// Written straight from the accepting thread, so it costs another account no worker.
const std::string& foreignAccountAnswer() {
    static const std::string answer =
        "HTTP/1.1 403 Forbidden\r\n"
        "Content-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(kForeignAccountBody.size()) +
        "\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n\r\n" +
        std::string(kForeignAccountBody);
    return answer;
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// The length a request head declares for its body, capped just above what is awaited; none when it
// declares none, more than one or an unreadable one.
std::optional<size_t> declaredBodyLength(std::string_view head, bool* answerNow) {
    std::optional<size_t> length;
    int lengths = 0;
    for (size_t start = head.find("\r\n"); start != std::string_view::npos;) {
        start += 2;
        const size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) break;
        const std::string_view line = head.substr(start, end - start);
        start = end;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // A chunked body is refused unread; a client that waits for "100 Continue" sends its body only
        // once a worker has answered the head.
        if (name == "transfer-encoding" || name == "expect") *answerNow = true;
        if (name != "content-length") continue;
        ++lengths;
        if (value.empty() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        size_t parsed = 0;
        for (const char c : value)
            parsed = std::min(parsed * 10 + static_cast<size_t>(c - '0'), kLargestAwaitedBody + 1);
        length = parsed;
    }
    return lengths == 1 ? length : std::nullopt;
}

// A stream over one connection whose request has already arrived; reads and writes give up at a
// deadline, so no client can hold a worker.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

    bool is_readable() const override { return start_ < end_ || waitFor(POLLIN); }
    bool is_writable() const override { return waitFor(POLLOUT); }

    ssize_t read(char* data, size_t size) override {
        if (start_ == end_) {
            if (!waitFor(POLLIN)) return -1;
            // Large reads go straight to the caller; small ones (the library reads heads a byte at a
            // time) through the buffer.
            if (size >= buffer_.size()) return receive(data, size);
            const ssize_t got = receive(buffer_.data(), buffer_.size());
            if (got <= 0) return got;
            start_ = 0;
            end_ = static_cast<size_t>(got);
        }
        const size_t taken = std::min(size, end_ - start_);
        std::memcpy(data, buffer_.data() + start_, taken);
        start_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* data, size_t size) override {
        if (!waitFor(POLLOUT)) return -1;
        ssize_t sent = 0;
        do {
            sent = ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            describe(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            describe(address, ip, port);
    }
    socket_t socket() const override { return socket_; }

  private:
    static void describe(const sockaddr_in& address, std::string& ip, int& port) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
        ip = text;
        port = ntohs(address.sin_port);
    }

    bool waitFor(short events) const {
        pollfd descriptor{socket_, events, 0};
        for (;;) {
            const int ready = ::poll(&descriptor, 1, millisecondsUntil(deadline_));
            if (ready < 0 && errno == EINTR) continue;
            return ready > 0 && (descriptor.revents & (events | POLLHUP)) != 0;
        }
    }

    ssize_t receive(char* data, size_t size) const {
        ssize_t got = 0;
        do {
            got = ::recv(socket_, data, size, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    int socket_;
    Clock::time_point deadline_;
    std::array<char, 4096> buffer_{};
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace

CoreServer::~CoreServer() {
    for (const int descriptor : {listener_, poller_, wake_}) {
        if (descriptor >= 0) ::close(descriptor);
    }
}

bool CoreServer::bind(long port, std::string* reason) {
    account_ = ::getuid();
    // Room for the connections held at the door, when the system allows it.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (listener_ < 0 || poller_ < 0 || wake_ < 0) {
        *reason = describeError(errno);
        return false;
    }
    // SO_REUSEADDR only: SO_REUSEPORT would let a second core bind the same port and take a share of
    // the connections.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, kBacklog) != 0) {
        *reason = describeError(errno);
        return false;
    }
    epoll_event listening{.events = EPOLLIN, .data = {.fd = listener_}};
    epoll_event waking{.events = EPOLLIN, .data = {.fd = wake_}};
    if (::epoll_ctl(poller_, EPOLL_CTL_ADD, listener_, &listening) != 0 ||
        ::epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &waking) != 0) {
        *reason = describeError(errno);
        return false;
    }
    return true;
}

void CoreServer::stop() {
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof(one));
}

bool CoreServer::serve() {
    for (size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { work(); });
    bool failed = false;
    std::array<epoll_event, 64> events{};
    while (!stopping_) {
        const int timeout = pending_.empty() ? -1 : millisecondsUntil(pending_.front().deadline);
        const int count = ::epoll_wait(poller_, events.data(), static_cast<int>(events.size()), timeout);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            log_.write("the server cannot wait for connections: " + describeError(errno));
            failed = true;
            break;
        }
        for (int i = 0; i < count; ++i) {
            const int descriptor = events[static_cast<size_t>(i)].data.fd;
            if (descriptor == listener_) {
                acceptAll();
            } else if (descriptor == wake_) {
                uint64_t wakes = 0;
                [[maybe_unused]] const ssize_t got = ::read(wake_, &wakes, sizeof(wakes));
                takeLingering();
            } else {
                examine(descriptor);
            }
        }
        expire();
    }

    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    for (const Pending& pending : pending_) ::close(pending.socket);
    pending_.clear();
    pendingBySocket_.clear();
    for (const int socket : requests_) ::close(socket);
    for (const int socket : lingering_) ::close(socket);
    requests_.clear();
    lingering_.clear();
    return !failed;
}

void CoreServer::acceptAll() {
    for (;;) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket >= 0) {
            admit(socket);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
            // Out of descriptors: give up the oldest held connection, so that new ones get in.
            log_.refusal("dropped a waiting connection: too many connections");
            if (!pending_.empty()) forget(pending_.front().socket);
            if (!pending_.empty()) continue;
        }
        return;
    }
}

void CoreServer::admit(int socket) {
    if (pending_.size() >= kMostHeld) {
        log_.refusal("dropped a waiting connection: too many connections");
        forget(pending_.front().socket);
    }
    const std::optional<uid_t> peer = peerAccount(socket);
    const bool foreign = peer && *peer != account_;
    if (foreign) {
        log_.refusal("refused a connection from another account");
        const std::string& answer = foreignAccountAnswer();
        [[maybe_unused]] const ssize_t sent =
            ::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(socket, SHUT_WR);
    }
    pending_.push_back({.socket = socket, .deadline = Clock::now() + kHoldDeadline, .lingering = foreign});
    pendingBySocket_[socket] = std::prev(pending_.end());
    epoll_event event{.events = EPOLLIN | EPOLLRDHUP | EPOLLET, .data = {.fd = socket}};
    if (::epoll_ctl(poller_, EPOLL_CTL_ADD, socket, &event) != 0) forget(socket);
}

void CoreServer::examine(int socket) {
    const auto found = pendingBySocket_.find(socket);
    if (found == pendingBySocket_.end()) return;
    Pending& pending = *found->second;
    if (pending.lingering) {
        discardInput(pending);
        return;
    }
    switch (arrival(pending)) {
        case Arrival::Partial:
            return;
        case Arrival::Broken:
            forget(socket);
            return;
        case Arrival::Whole:
            break;
    }
    ::epoll_ctl(poller_, EPOLL_CTL_DEL, socket, nullptr);
    pending_.erase(found->second);
    pendingBySocket_.erase(found);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(socket);
    }
    ready_.notify_one();
}

CoreServer::Arrival CoreServer::arrival(Pending& pending) const {
    int available = 0;
    if (::ioctl(pending.socket, FIONREAD, &available) != 0) return Arrival::Broken;
    const auto bytes = static_cast<size_t>(available);
    char probe = 0;
    if (bytes == 0) {
        // Readable with nothing to read: the client closed before sending a whole request.
        return ::recv(pending.socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? Arrival::Broken
                                                                               : Arrival::Partial;
    }
    if (pending.requestSize == 0) {
        std::array<char, kLargestHead> head{};
        const ssize_t got =
            ::recv(pending.socket, head.data(), std::min(bytes, head.size()), MSG_PEEK | MSG_DONTWAIT);
        if (got <= 0) return Arrival::Broken;
        const std::string_view text(head.data(), static_cast<size_t>(got));
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string_view::npos)
            return text.size() >= kLargestHead ? Arrival::Broken : Arrival::Partial;
        bool answerNow = false;
        const std::optional<size_t> body = declaredBodyLength(text.substr(0, end + 2), &answerNow);
        // Whatever is not a plain, small body goes to its route now, to be refused unread.
        const size_t awaited = answerNow || !body || *body > kLargestAwaitedBody ? 0 : *body;
        pending.requestSize = end + 4 + awaited;
    }
    // A peer that closed with half a request waits for the deadline like a slow one.
    return bytes >= pending.requestSize ? Arrival::Whole : Arrival::Partial;
}

void CoreServer::discardInput(Pending& pending) {
    std::array<char, 16384> scratch{};
    for (;;) {
        const ssize_t got = ::recv(pending.socket, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) forget(pending.socket);
        return;
    }
}

void CoreServer::forget(int socket) {
    const auto found = pendingBySocket_.find(socket);
    if (found != pendingBySocket_.end()) {
        pending_.erase(found->second);
        pendingBySocket_.erase(found);
    }
    // Closing removes it from the epoll set as well.
    ::close(socket);
}

void CoreServer::expire() {
    const auto now = Clock::now();
    while (!pending_.empty() && pending_.front().deadline <= now) {
        if (!pending_.front().lingering)
            log_.refusal("closed a connection that sent no whole request in time");
        forget(pending_.front().socket);
    }
}

void CoreServer::takeLingering() {
    std::vector<int> answered;
    {
        std::lock_guard lock(mutex_);
        answered.swap(lingering_);
    }
    for (const int socket : answered) {
        pending_.push_back({.socket = socket, .deadline = Clock::now() + kHoldDeadline, .lingering = true});
        pendingBySocket_[socket] = std::prev(pending_.end());
        epoll_event event{.events = EPOLLIN | EPOLLRDHUP | EPOLLET, .data = {.fd = socket}};
        if (::epoll_ctl(poller_, EPOLL_CTL_ADD, socket, &event) != 0) forget(socket);
    }
}

void CoreServer::work() {
    for (;;) {
        int socket = -1;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            if (requests_.empty()) return;
            socket = requests_.front();
            requests_.pop_front();
        }
        serveOne(socket);
    }
}

void CoreServer::answer(httplib::Stream& stream) {
    bool closed = false;
    // Every answer is whole: a range of one would be a piece of JSON or of the page under its status.
    process_request(stream, true, closed, [](httplib::Request& request) { request.ranges.clear(); });
}

void CoreServer::serveOne(int socket) {
    ConnectionStream stream(socket, Clock::now() + kHoldDeadline);
    answer(stream);
    // The answer is out; what the client may still send (a refused body) is read and dropped before the
    // close, so that a reset does not destroy the answer on its way.
    ::shutdown(socket, SHUT_WR);
    {
        std::lock_guard lock(mutex_);
        lingering_.push_back(socket);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof(one));
}
