// What another account's program does to the port, run as that account by the tests and the bench:
//   grab PORT VERSION      tries to bind 127.0.0.1:PORT every 0.5 ms, as sharing as a socket can be;
//                          once bound it says "took", listens and answers every request like a core
//                          of VERSION until it is stopped
//   flood PORT SECONDS     connects to 127.0.0.1:PORT from 32 threads as fast as it can for SECONDS,
//                          sends a request on each connection and drops it at once, without waiting
//                          for the answer; then says how many connections it made
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/tcp_sockets.h"

namespace {

// Closes with a reset, so that neither end keeps the connection in TIME_WAIT: a flood would run out of
// ports.
void reset(int descriptor) {
    const linger now{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    ::close(descriptor);
}

int grab(long port, const std::string& version) {
    const sockaddr_in address = loopbackAddress(port);
    int listener = -1;
    for (;;) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(listener, 128) == 0)
            break;
        ::close(listener);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::puts("took");
    static_cast<void>(std::fflush(stdout));
    const std::string body = R"({"status":"ok","os_version":")" + version + R"(","localhost_only":true})";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        char request[4096];
        static_cast<void>(::recv(connection, request, sizeof(request), 0));
        static_cast<void>(::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL));
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }
}

int flood(long port, long seconds) {
    constexpr int kThreads = 32;
    const sockaddr_in address = loopbackAddress(port);
    const std::string request =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<long> connections{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
                    0) {
                    ++connections;
                    static_cast<void>(::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL));
                }
                reset(descriptor);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::printf("connections %ld\n", connections.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    const std::string mode = argc > 1 ? argv[1] : "";
    const long port = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (argc == 4 && mode == "grab" && port > 0) return grab(port, argv[3]);
    if (argc == 4 && mode == "flood" && port > 0) return flood(port, std::strtol(argv[3], nullptr, 10));
    static_cast<void>(
        std::fputs("usage: pelmora_hostile_peer grab PORT VERSION | flood PORT SECONDS\n", stderr));
    return 64;
}
