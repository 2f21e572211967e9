#include "core_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "common/private_file.h"
#include "common/secret_bytes.h"
#include "common/tcp_sockets.h"
#include "peer_account.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A whole request must arrive this soon after the connection: the host and the page send theirs at once.
// An answer must be out as soon, and an answered connection may go on sending as long before it is
// closed regardless.
constexpr auto kHoldDeadline = std::chrono::seconds(2);
// What one read of what an answered connection goes on sending takes at most.
constexpr size_t kReadSize = 4096;
// Enough for the page's requests, the host's and a passphrase check that waits on its own thread.
constexpr int kWorkers = 6;
// Connections held before the oldest is dropped to make room.
constexpr size_t kMostHeld = 1024;
// As deep as the system allows (it cuts this to net.core.somaxconn): a flood of connections from another
// account must not fill the queue that the owner's connections wait in until they are accepted.
constexpr int kBacklog = 65535;
// Connections taken from the queue at once, before the other work of the server's thread gets a turn.
constexpr int kAcceptBurst = 64;
// Other accounts' connections answered with a refusal at once; past these, the next ones are reset
// unread, which costs the server's thread only their close: a flood from another account must not keep
// it from the owner's connections.
constexpr int kMostTurnedAway = 64;
// Out of descriptors with none held to give up: the next try at accepting waits this long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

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

bool closeOnExec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    return flags >= 0 && ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Whether a socket other than listener listens on port; *reason says so as a failed bind would.
bool anotherListens(long port, int listener, std::string* reason) {
    const std::optional<std::vector<TcpSocketRecord>> listeners = tcpListenersOn(static_cast<uint16_t>(port));
    if (!listeners) {
        *reason = "cannot tell whether another program listens on the port";
        return true;
    }
    const uint64_t own = socketInode(listener);
    const bool another =
        std::ranges::any_of(*listeners, [own](const TcpSocketRecord& record) { return record.inode != own; });
    if (another) *reason = describeError(EADDRINUSE);
    return another;
}

// The bytes of response as the serializer that writes to a connection writes them.
std::string written(Response& response) {
    http::response_serializer<http::string_body> serializer(response);
    std::string bytes;
    beast::error_code error;
    while (!error && !serializer.is_done()) {
        serializer.next(error, [&](beast::error_code& step, const auto& buffers) {
            step = {};
            for (const auto buffer : beast::buffers_range_ref(buffers))
                bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
            serializer.consume(beast::buffer_bytes(buffers));
        });
    }
    return bytes;
}

}  // namespace

// One connection, from its admission to its close: its request read within the deadline, answered, and
// what the client still sends after the answer read and dropped, so that a reset does not destroy the
// answer on its way. Lives on the server's thread, but for the responder's turn on a worker.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(CoreServer& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)), reader_(kLargestRequestBody) {}
    ~Connection() {
        if (held_) server_.release(*held_);
        if (turnedAway_) --server_.turnedAway_;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        held_ = server_.hold(shared_from_this());
        stream_.expires_after(kHoldDeadline);
        reader_.read(stream_, buffer_,
                     [self = shared_from_this()](beast::error_code error) { self->onRead(error); });
    }

    // Another account's: it gets a refusal at once and nothing it sends is read.
    void turnAway() {
        turnedAway_ = true;
        ++server_.turnedAway_;
        held_ = server_.hold(shared_from_this());
        stream_.expires_after(kHoldDeadline);
        asio::async_write(stream_, asio::buffer(server_.doorAnswer_),
                          [self = shared_from_this()](beast::error_code, size_t) { self->linger(); });
    }

    // Let go to make room: its pending read or write ends at once.
    void drop() {
        held_.reset();
        stream_.close();
    }

  private:
    void onRead(beast::error_code error) {
        if (reader_.state() == RequestReader::State::Reading) {
            // A client that closed before it sent anything is not worth a line.
            if (error != asio::error::operation_aborted && error != asio::error::connection_reset &&
                error != http::error::end_of_stream)
                server_.log_.refusal("closed a connection that sent no whole request in time");
            return;
        }
        if (reader_.state() == RequestReader::State::Refused) {
            answer_ = server_.answerTo(reader_);
            write();
        } else {
            // No longer waiting: the worker's turn counts against no one.
            server_.release(*held_);
            held_.reset();
            asio::post(server_.work_, [self = shared_from_this()]() mutable {
                self->answer_ = self->server_.answerTo(self->reader_);
                // The worker keeps no hold: the connection must end on the server's thread, whose list of
                // held connections its end changes.
                const auto serversThread = self->stream_.get_executor();
                asio::post(serversThread, [self = std::move(self)] { self->write(); });
            });
        }
    }

    void write() {
        stream_.expires_after(kHoldDeadline);
        http::async_write(stream_, answer_,
                          [self = shared_from_this()](beast::error_code, size_t) { self->linger(); });
    }

    void linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (!held_) held_ = server_.hold(shared_from_this());
        stream_.expires_after(kHoldDeadline);
        discard();
    }

    void discard() {
        buffer_.consume(buffer_.size());
        stream_.async_read_some(buffer_.prepare(kReadSize),
                                [self = shared_from_this()](beast::error_code error, size_t) {
                                    if (!error) self->discard();
                                });
    }

    CoreServer& server_;
    beast::tcp_stream stream_;
    RequestBuffer buffer_{kLargestRequestHead};
    RequestReader reader_;
    Response answer_;
    std::optional<CoreServer::Held::iterator> held_;
    bool turnedAway_ = false;
};

CoreServer::CoreServer(const CoreLog& log) : log_(log) {}

CoreServer::~CoreServer() = default;

bool CoreServer::bind(long port, std::string* reason) {
    account_ = ::getuid();
    // Room for the connections held at the door, when the system allows it.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    beast::error_code error;
    const tcp::endpoint address(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    acceptor_.open(tcp::v4(), error);
    if (!error && !closeOnExec(acceptor_.native_handle())) error = {errno, beast::system_category()};
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
#ifdef __linux__
    // Linux lets a socket share a port with SO_REUSEPORT only beside sockets of the same account that set
    // it too: the host holds the port with one, bound but never listening, while it restarts the core,
    // so that no other account can take the port between two cores.
    if (!error)
        acceptor_.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), error);
#endif
    if (!error) acceptor_.bind(address, error);
    if (!error) acceptor_.listen(kBacklog, error);
    if (!error) acceptor_.non_blocking(true, error);
    if (error) {
        *reason = describeError(error.value());
        return false;
    }
#ifdef __linux__
    // Sharing would also let a second core of this account listen beside the first and take a share of
    // its connections, where the bind alone used to refuse it. So a core that, once listening, finds
    // another listener on the port gives up as if the bind had failed. It must look after listening, not
    // before binding: two cores that start at once then both see each other and both give up, rather
    // than both finding the port free and both serving. The host's hold never listens, so it is no
    // listener here.
    if (anotherListens(port, acceptor_.native_handle(), reason)) {
        acceptor_.close(error);
        return false;
    }
#endif
    return true;
}

void CoreServer::stop() {
    io_.stop();
}

bool CoreServer::stopOn(std::span<const int> signals, std::function<void(int)> stopping,
                        std::string* reason) {
    beast::error_code error;
    for (const int signal : signals) {
        stops_.add(signal, error);
        if (error) {
            *reason = describeError(error.value());
            return false;
        }
    }
    stops_.async_wait([this, stopping = std::move(stopping)](beast::error_code waited, int signal) {
        if (waited) return;
        stopping(signal);
        stop();
    });
    return true;
}

bool CoreServer::serve() {
    auto waiting = asio::make_work_guard(work_);
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back([this] { work_.run(); });
    accept();
    io_.run();
    // What is still queued is dropped; a request being answered is answered first.
    work_.stop();
    for (std::thread& worker : workers) worker.join();
    beast::error_code ignored;
    acceptor_.close(ignored);
    return !failed_;
}

void CoreServer::accept() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (!error) {
            admit(std::move(socket));
            // What else waits is taken now rather than one connection per turn of the loop: under a
            // flood the queue stays short, and the owner's connections in it get in soon.
            for (int taken = 1; taken < kAcceptBurst; ++taken) {
                beast::error_code none;
                tcp::socket next = acceptor_.accept(none);
                if (none) break;
                admit(std::move(next));
            }
            accept();
            return;
        }
        if (error == asio::error::operation_aborted) return;
        if (error == asio::error::bad_descriptor || error == asio::error::invalid_argument ||
            error == asio::error::not_socket) {
            log_.write("the server cannot wait for connections: " + describeError(error.value()));
            failed_ = true;
            io_.stop();
            return;
        }
        // Out of descriptors: give up the oldest held connection, so that new ones get in.
        if (error == asio::error::no_descriptors || error.value() == ENFILE) {
            log_.refusal("dropped a waiting connection: too many connections");
            if (dropOldest()) {
                accept();
                return;
            }
        }
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](beast::error_code waited) {
            if (!waited) accept();
        });
    });
}

void CoreServer::admit(tcp::socket socket) {
    closeOnExec(socket.native_handle());
    const PeerAccount peer = peerAccount(socket.native_handle());
    // A peer whose account the system could not tell is not taken for the owner.
    const bool foreign =
        peer.lookup == PeerLookup::failed || (peer.lookup == PeerLookup::told && peer.account != account_);
    if (!foreign) {
        std::make_shared<Connection>(*this, std::move(socket))->start();
        return;
    }
    log_.refusal(peer.lookup == PeerLookup::failed ? "refused a connection whose account cannot be told"
                                                   : "refused a connection from another account");
    if (turnedAway_ < kMostTurnedAway) {
        std::make_shared<Connection>(*this, std::move(socket))->turnAway();
        return;
    }
    beast::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

CoreServer::Held::iterator CoreServer::hold(const std::shared_ptr<Connection>& connection) {
    if (held_.size() >= kMostHeld) {
        log_.refusal("dropped a waiting connection: too many connections");
        dropOldest();
    }
    return held_.insert(held_.end(), connection);
}

void CoreServer::release(Held::iterator held) {
    held_.erase(held);
}

bool CoreServer::dropOldest() {
    if (held_.empty()) return false;
    const std::shared_ptr<Connection> oldest = held_.front().lock();
    held_.pop_front();
    if (oldest) oldest->drop();
    return true;
}

void CoreServer::answerWith(Fields everyAnswer, Responder responder) {
    everyAnswer_ = std::move(everyAnswer);
    responder_ = std::move(responder);
    // Nothing of the request is read, not even its method, so the answer has no body: a HEAD must not
    // get one.
    Response refused(http::status::forbidden, 11);
    complete(refused, false);
    doorAnswer_ = written(refused);
}

Response CoreServer::answerTo(RequestReader& reader) const {
    if (reader.state() == RequestReader::State::Refused) {
        Response response = refusal(reader.refusal());
        complete(response, reader.headOnly());
        return response;
    }
    Request& request = reader.request();
    // What a route answers unless it says otherwise.
    Response response(http::status::ok, 11);
    responder_(request, response);
    // The body may have held a passphrase; it is Beast's string, which the parser fills.
    wipeSecret(request.body());
    complete(response, reader.headOnly());
    return response;
}

Response CoreServer::refusal(const Refusal& refused) const {
    log_.refusal(refused.logLine);
    Response response(static_cast<http::status>(refused.status), 11);
    if (refused.page) {
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.body() = kTooManyCookiesPage;
    } else {
        response.set(http::field::content_type, "application/json");
        response.body() =
            std::string(R"({"error":")") + refused.error + R"(","reason":")" + refused.reason + R"("})";
    }
    return response;
}

void CoreServer::complete(Response& response, bool headOnly) const {
    for (const auto& [name, value] : everyAnswer_) {
        if (response.find(name) == response.end()) response.set(name, value);
    }
    // Its length, whether or not the body follows; and no second request on this connection.
    response.content_length(response.body().size());
    response.set(http::field::connection, "close");
    if (headOnly) response.body().clear();
}

std::string CoreServer::answer(RequestReader& reader) const {
    if (reader.state() == RequestReader::State::Reading) return {};
    Response response = answerTo(reader);
    return written(response);
}
