/*
 * Serves scripted HTTP answers on a loopback port from a thread of its own. That thread takes a
 * connection, reads one request, hands it to the script, stores it and sends the answer, then
 * closes and waits for the next. A mutex guards the stored requests, which the test reads from its
 * own thread. The thread's polls also watch a stop pipe, through which the destructor ends it.
 * exchangeRaw is the opposite side, a client for raw requests.
 */
#include "support/scripted_server.h"

#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace {

ReceivedRequest parseHead(const std::string& head) {
    ReceivedRequest request;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < head.size()) {
        size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            const size_t space = line.find(' ');
            request.method = line.substr(0, space);
            // The target lies between the first and the last space: GET /a HTTP/1.1 has them at 3
            // and 6, which leaves two characters, /a.
            request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const size_t valueStart = line.find_first_not_of(' ', colon + 1);
        request.headers.emplace_back(line.substr(0, colon),
                                     valueStart == std::string::npos ? "" : line.substr(valueStart));
    }
    return request;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes; MSG_NOSIGNAL turns a closed connection into an
        // error instead of a SIGPIPE that could end the tests.
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return false;
        sent += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

bool ReceivedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& entry) {
        return ::strcasecmp(entry.first.c_str(), name.c_str()) == 0;
    });
}

// The first match wins; a missing header and an empty one both give an empty string, which
// hasHeader tells apart.
std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

ScriptedAnswer httpAnswer(int status, const std::string& body, const std::string& contentType) {
    return {"HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: " + contentType +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    [[maybe_unused]] const int piped = ::pipe2(stopPipe_, O_CLOEXEC);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    // Port 0 lets the kernel choose and getsockname tells which one it took; port_ stays 0 if any
    // step fails.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    // Nobody reads this byte, so the pipe stays readable and later calls of waitFor fail too. The
    // descriptors close only after the join, as the thread uses them until then.
    [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], "x", 1);
    thread_.join();
    for (const int fd : {listener_, stopPipe_[0], stopPipe_[1]}) ::close(fd);
}

std::vector<ReceivedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedServer::waitFor(int fd, short events) const {
    pollfd fds[2] = {{fd, events, 0}, {stopPipe_[0], POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(fds, 2, -1);
    } while (ready < 0 && errno == EINTR);
    // The stop pipe wins over fd. An error or hang-up on fd counts as ready, so the call that
    // follows reports it.
    return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

void ScriptedServer::serve() {
    while (waitFor(listener_, POLLIN)) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void ScriptedServer::answer(int connection) {
    std::array<char, 4096> buffer{};
    std::string data;
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!waitFor(connection, POLLIN)) return;
        const ssize_t count = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (count <= 0) return;
        data.append(buffer.data(), static_cast<size_t>(count));
    }
    ReceivedRequest request = parseHead(data.substr(0, headEnd));
    // No Content-Length gives an empty string and so 0: there is then no body to wait for.
    const size_t length = std::strtoull(request.header("Content-Length").c_str(), nullptr, 10);
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        if (!waitFor(connection, POLLIN)) return;
        const ssize_t count = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (count <= 0) return;
        request.body.append(buffer.data(), static_cast<size_t>(count));
    }
    // The script runs outside the lock, so it may call requests(), which does not hold this
    // request yet.
    const ScriptedAnswer reply = script_(request);
    {
        std::lock_guard lock(mutex_);
        // Stored before the answer goes out, so a client that has its answer finds its request
        // here.
        requests_.push_back(std::move(request));
    }
    if (reply.silent) {
        // Holds the connection open, saying nothing, until the client gives up or the server ends.
        while (waitFor(connection, POLLIN) && ::recv(connection, buffer.data(), buffer.size(), 0) > 0) {
        }
        return;
    }
    if (!sendAll(connection, reply.bytes)) return;
    const std::string zeros(size_t{64} * 1024, '\0');
    // A filler of 150000 goes as 65536, 65536 and 18928 when each send takes its whole piece; with
    // a pause of 100 ms, 10 bytes take about a second.
    for (uint64_t left = reply.filler; left > 0;) {
        const size_t piece =
            reply.pause.count() > 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        if (!waitFor(connection, POLLOUT)) return;
        const ssize_t count = ::send(connection, zeros.data(), piece, MSG_NOSIGNAL);
        if (count <= 0) return;
        fillerSent_ += static_cast<uint64_t>(count);
        left -= static_cast<uint64_t>(count);
        std::this_thread::sleep_for(reply.pause);
    }
}

std::string exchangeRaw(long port, const std::string& request) {
    const int fd = connectToLoopback(port);
    std::string answer;
    if (fd >= 0 && sendAll(fd, request)) {
        std::array<char, 4096> buffer{};
        pollfd readable{fd, POLLIN, 0};
        // The 5 seconds start again with each piece; when they pass in silence, what came so far
        // is returned.
        while (::poll(&readable, 1, 5000) > 0) {
            const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (count <= 0) break;
            answer.append(buffer.data(), static_cast<size_t>(count));
        }
    }
    if (fd >= 0) ::close(fd);
    return answer;
}
