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

#include <sodium.h>

#include "common/private_file.h"
#include "peer_account.h"
#include "request_head.h"

namespace {

using Clock = std::chrono::steady_clock;

// A whole request must arrive this soon after the connection: the host and the page send theirs at once.
// An answered connection may go on sending as long before it is closed regardless.
constexpr auto kHoldDeadline = std::chrono::seconds(2);
// The request line and headers. Browsers send every cookie of 127.0.0.1 whatever its port, so a head may
// carry tens of kilobytes of other programs' cookies; a longer one is answered 431.
constexpr size_t kLargestHead = size_t{64} * 1024;
// No route takes a larger body; a request that declares one is refused unread.
constexpr size_t kLargestBody = size_t{64} * 1024;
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

constexpr std::string_view kTooManyCookiesPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<meta name=\"color-scheme\" content=\"light dark\"><title>Pelmora Control Center</title></head>"
    "<body><main><h1>Too many cookies <span lang=\"ja\">Cookie が多すぎます</span></h1>"
    "<p>Your browser sends too many cookies for 127.0.0.1, more than Pelmora Core accepts. Other programs on "
    "this computer set them. Remove the cookies of 127.0.0.1 in the browser’s settings, then open the "
    "Control Center again from the Pelmora app.</p>"
    "<p lang=\"ja\">ブラウザーが 127.0.0.1 に送る Cookie が多すぎるため、Pelmora Core が受け付けられません。"
    "これらはこのコンピューターの他のプログラムが設定したものです。ブラウザーの設定で 127.0.0.1 の Cookie を"
    "削除してから、Pelmora アプリでコントロールセンターをもう一度開いてください。</p></main></body></html>\n";

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Reads or writes all of size bytes at data, waiting for the socket at most until deadline.
template <typename Transfer>
bool transferAll(int socket, short events, Clock::time_point deadline, size_t size, Transfer transfer) {
    size_t done = 0;
    while (done < size) {
        pollfd descriptor{socket, events, 0};
        const int ready = ::poll(&descriptor, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t moved = transfer(done);
        if (moved < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (moved <= 0) return false;
        done += static_cast<size_t>(moved);
    }
    return true;
}

std::string_view reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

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
    [[maybe_unused]] const ssize_t woken = ::write(wake_, &one, sizeof(one));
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
    for (const Arrived& arrived : requests_) ::close(arrived.socket);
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
    const PeerAccount peer = peerAccount(socket);
    // A peer whose account the system could not tell is not taken for the owner.
    const bool foreign =
        peer.lookup == PeerLookup::failed || (peer.lookup == PeerLookup::told && peer.account != account_);
    if (foreign) {
        log_.refusal(peer.lookup == PeerLookup::failed ? "refused a connection whose account cannot be told"
                                                       : "refused a connection from another account");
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
    const Arrived arrived{.socket = socket, .requestSize = pending.requestSize};
    pending_.erase(found->second);
    pendingBySocket_.erase(found);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(arrived);
    }
    ready_.notify_one();
}

CoreServer::Arrival CoreServer::arrival(Pending& pending) {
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
        std::vector<char>& peeked = peekBuffer_;
        peeked.resize(kLargestHead);
        const ssize_t got =
            ::recv(pending.socket, peeked.data(), std::min(bytes, peeked.size()), MSG_PEEK | MSG_DONTWAIT);
        if (got <= 0) return Arrival::Broken;
        RequestHead head;
        const HeadReading reading =
            readRequestHead({peeked.data(), static_cast<size_t>(got)}, kLargestHead, &head);
        // What follows the head may be a passphrase.
        sodium_memzero(peeked.data(), static_cast<size_t>(got));
        switch (reading) {
            case HeadReading::Incomplete:
                return Arrival::Partial;
            case HeadReading::TooLong:
            case HeadReading::Malformed:
                // Its worker refuses it from what has arrived.
                pending.requestSize = std::min(bytes, kLargestHead);
                return Arrival::Whole;
            case HeadReading::Whole:
                break;
        }
        // A body that is refused unread is not waited for.
        pending.requestSize = head.size + bodyFraming(head, kLargestBody).length;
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
        Arrived arrived{};
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            if (requests_.empty()) return;
            arrived = requests_.front();
            requests_.pop_front();
        }
        serveOne(arrived);
    }
}

void CoreServer::answerWith(httplib::Headers everyAnswer, Responder responder) {
    everyAnswer_ = std::move(everyAnswer);
    responder_ = std::move(responder);
}

std::string CoreServer::answer(std::string_view request) const {
    RequestHead head;
    switch (readRequestHead(request, kLargestHead, &head)) {
        case HeadReading::Whole:
            break;
        case HeadReading::TooLong:
            // Most often a browser with many cookies of other programs on 127.0.0.1. The page says so when
            // its requests are refused; an opening of the page itself gets the words instead of the page.
            if (request.starts_with("GET / ") || request.starts_with("GET /?")) {
                log_.refusal("refused a request whose head is larger than 64 KiB");
                httplib::Response response;
                response.status = 431;
                response.set_content(std::string(kTooManyCookiesPage), "text/html; charset=utf-8");
                return written(response, false);
            }
            return refusal(431, "head-too-large", "refused a request whose head is larger than 64 KiB",
                           "the request head is larger than 64 KiB");
        default:
            return refusal(400, "invalid", "refused a request whose head cannot be read",
                           "the request head cannot be read");
    }
    // A HEAD request is answered without a body, its refusals too.
    const bool headOnly = head.method == "HEAD";
    const BodyFraming framing = bodyFraming(head, kLargestBody);
    switch (framing.refusal) {
        case 0:
            break;
        case 411:
            return refusal(411, "invalid", "refused a request without a plain length",
                           "a request body needs a Content-Length", headOnly);
        case 413:
            return refusal(413, "too-large", "refused a request body that is too large",
                           "the request body is too large", headOnly);
        case 417:
            return refusal(417, "invalid", "refused a request that waits to send its body",
                           "send the body with the request, without Expect", headOnly);
        default:
            return refusal(400, "invalid", "refused a request whose length cannot be read",
                           "the request needs one plain Content-Length", headOnly);
    }
    if (request.size() - head.size < framing.length)
        return refusal(400, "invalid", "refused a request whose body is shorter than its length",
                       "the request body is shorter than its Content-Length", headOnly);

    httplib::Request read;
    read.method = std::move(head.method);
    read.target = std::move(head.target);
    read.path = std::move(head.path);
    read.version = std::move(head.version);
    read.headers = std::move(head.headers);
    read.body.assign(request.substr(head.size, framing.length));
    httplib::Response response;
    // What a route answers unless it says otherwise.
    response.status = 200;
    responder_(read, response);
    // The body may have held a passphrase.
    sodium_memzero(read.body.data(), read.body.size());
    return written(response, headOnly);
}

std::string CoreServer::refusal(int status, const char* reason, const char* logLine, const char* error,
                                bool headOnly) const {
    log_.refusal(logLine);
    httplib::Response response;
    response.status = status;
    response.set_content(std::string(R"({"error":")") + error + R"(","reason":")" + reason + R"("})",
                         "application/json");
    return written(response, headOnly);
}

std::string CoreServer::written(const httplib::Response& response, bool headOnly) const {
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " ";
    text += reasonPhrase(response.status);
    text += "\r\n";
    const auto field = [&text](const std::string& name, const std::string& value) {
        text += name + ": " + value + "\r\n";
    };
    for (const auto& [name, value] : everyAnswer_) {
        if (!response.has_header(name)) field(name, value);
    }
    for (const auto& [name, value] : response.headers) field(name, value);
    // Its length, whether or not the body follows; and no second request on this connection.
    field("Content-Length", std::to_string(response.body.size()));
    field("Connection", "close");
    text += "\r\n";
    if (!headOnly) text += response.body;
    return text;
}

void CoreServer::serveOne(const Arrived& arrived) {
    const int socket = arrived.socket;
    const auto deadline = Clock::now() + kHoldDeadline;
    std::string request(arrived.requestSize, '\0');
    const bool received = transferAll(socket, POLLIN, deadline, request.size(), [&](size_t done) {
        return ::recv(socket, request.data() + done, request.size() - done, MSG_DONTWAIT);
    });
    if (received) {
        const std::string answered = answer(request);
        transferAll(socket, POLLOUT, deadline, answered.size(), [&](size_t done) {
            return ::send(socket, answered.data() + done, answered.size() - done,
                          MSG_NOSIGNAL | MSG_DONTWAIT);
        });
    }
    sodium_memzero(request.data(), request.size());
    // The answer is out; what the client may still send (a refused body) is read and dropped before the
    // close, so that a reset does not destroy the answer on its way.
    ::shutdown(socket, SHUT_WR);
    {
        std::lock_guard lock(mutex_);
        lingering_.push_back(socket);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(wake_, &one, sizeof(one));
}
