// A small configurable stand-in for Pelmora Core, so tests can put every kind of program on the port.
//
//   --port=N                 listen on 127.0.0.1:N (required)
//   --health=MODE            ok (default), other-version, localhost-one, upper-ok, 404, array, plain, silent
//   --os-version=VERSION     the "os_version" of a healthy answer (default: the fakes' own version)
//   --never-ready            /health answers 503 for as long as it runs
//   --ready-after=SECONDS    /health answers 503 until then
//   --write-key              write a fresh session key file for the port, as the core does
//   --handshake=MODE         good (default), bad-proof, refuse
//   --provisioning=STATE     the "state" of /instance/provisioning (default UNPROVISIONED)
//   --account=NAME           its "account" (default none)
//   --ignore-term            ignore SIGTERM
//   --exit-after=SECONDS     exit by itself with status 3
//   --unready-until-gone=PID /health answers 503 while process PID exists, and once more after
//   --pid-file=PATH          write the process id there once the port is bound
//   --prove-with=PATH        prove itself with the key held (in hex) in the file at PATH instead
//   --stop-self              stop itself with SIGSTOP once the port is bound: it holds the port and never
//                            answers. SIGTERM is blocked first, as the real core blocks it for the thread
//                            that takes it, so only SIGKILL ends it
//   --flood                  write 16 MB to each of its standard output and error before it binds the
//                            port, and go on writing to both for as long as it runs
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "common/session_key_file.h"
#include "common/session_proof.h"
#include "support/file_facts.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// The answers by method and path; any other request is answered 404.
using Routes = std::map<std::pair<http::verb, std::string>, std::function<void(const Request&, Response&)>>;

std::map<std::string, std::string> parseArguments(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument.rfind("--", 0) != 0) continue;
        const size_t equals = argument.find('=');
        options[argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2)] =
            equals == std::string::npos ? "1" : argument.substr(equals + 1);
    }
    return options;
}

// A fresh key in the port's key file, as the core writes it; none when it could not be written.
std::optional<Secret> writeKeyFile(long port) {
    Secret key{};
    arc4random_buf(key.data(), key.size());
    std::string reason;
    if (!KeyFile().write(port, key, &reason)) return std::nullopt;
    return key;
}

constexpr size_t kFloodBlock = size_t{64} * 1024;

// Writes size bytes to fd in blocks; whoever holds the other end must take them, or this blocks.
void writeBlocks(int fd, size_t size) {
    static const std::string block(kFloodBlock, 'x');
    for (size_t written = 0; written < size; written += block.size()) {
        if (::write(fd, block.data(), block.size()) < 0) return;
    }
}

void setContent(Response& response, std::string body, const char* type) {
    response.set(http::field::content_type, type);
    response.body() = std::move(body);
}

void answerJson(Response& response, int status, const QJsonObject& object) {
    response.result(status);
    setContent(response, QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(),
               "application/json");
}

// One request on the connection, answered by its route, then the connection is closed.
void answerOne(tcp::socket socket, const Routes& routes) {
    boost::beast::flat_buffer buffer;
    Request request;
    boost::beast::error_code error;
    http::read(socket, buffer, request, error);
    if (error) return;
    Response response(http::status::ok, request.version());
    const auto route = routes.find({request.method(), std::string(request.target())});
    if (route == routes.end()) {
        response.result(http::status::not_found);
    } else {
        route->second(request, response);
    }
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response, error);
    socket.shutdown(tcp::socket::shutdown_send, error);
}

// Accepts connections into the backlog and never answers them.
[[noreturn]] void listenSilently(long port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
        std::_Exit(2);
    }
    for (;;) ::pause();
}

}  // namespace

// Asio throws only when the system gives it no descriptors for its context or its acceptor; the fake then
// ends as a crashed program does.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    auto options = parseArguments(argc, argv);
    const long port = std::strtol(options["port"].c_str(), nullptr, 10);
    if (port <= 0) return 64;
    if (options.count("ignore-term")) static_cast<void>(::signal(SIGTERM, SIG_IGN));
    if (options.count("exit-after")) {
        const double seconds = std::strtod(options["exit-after"].c_str(), nullptr);
        std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            std::_Exit(3);
        }).detach();
    }
    if (options.count("flood")) {
        for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) writeBlocks(fd, 256 * kFloodBlock);
        std::thread([] {
            for (;;) {
                for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) writeBlocks(fd, kFloodBlock);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }).detach();
    }
    const std::string health = options.count("health") ? options["health"] : "ok";
    const std::string osVersion = options.count("os-version") ? options["os-version"] : PELMORA_FAKE_VERSION;
    if (health == "silent") listenSilently(port);

    std::optional<Secret> key = options.count("write-key") ? writeKeyFile(port) : std::nullopt;
    if (options.count("prove-with")) key = keyIn(QString::fromStdString(options["prove-with"]));
    const std::string handshake = options.count("handshake") ? options["handshake"] : "good";
    const bool neverReady = options.count("never-ready") > 0;
    const pid_t awaited = static_cast<pid_t>(std::strtol(options["unready-until-gone"].c_str(), nullptr, 10));
    std::atomic<bool> lastUnreadyAnswerGiven = awaited <= 0;
    // The process is gone only once it has been reaped, so whoever started it knows it ended by now.
    const auto awaitingTheEnd = [&] {
        if (awaited > 0 && ::kill(awaited, 0) == 0) return true;
        return !lastUnreadyAnswerGiven.exchange(true);
    };
    const auto readyAt = std::chrono::steady_clock::now() +
                         std::chrono::duration<double>(std::strtod(options["ready-after"].c_str(), nullptr));

    Routes routes;
    routes[{http::verb::get, "/health"}] = [&](const Request&, Response& response) {
        QJsonObject answer{
            {"status", "ok"}, {"os_version", QString::fromStdString(osVersion)}, {"localhost_only", true}};
        if (neverReady || std::chrono::steady_clock::now() < readyAt || awaitingTheEnd())
            return answerJson(response, 503, {{"status", "starting"}});
        if (health == "other-version") answer["os_version"] = "0.0.1";
        if (health == "localhost-one") answer["localhost_only"] = 1;
        if (health == "upper-ok") answer["status"] = "OK";
        if (health == "404") return answerJson(response, 404, answer);
        if (health == "array") return setContent(response, "[1,2]", "application/json");
        if (health == "plain") return setContent(response, "hello", "text/plain");
        answerJson(response, 200, answer);
    };
    routes[{http::verb::post, "/session/code"}] = [&](const Request& request, Response& response) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body())).object();
        const std::optional<Secret> nonce = PLFromHex(body["nonce"].toString().toStdString());
        if (handshake == "refuse" || !key || !nonce) return answerJson(response, 401, {{"error", "no"}});
        Secret code{};
        arc4random_buf(code.data(), code.size());
        Proof proof = PLCoreProof(*key, *nonce, code);
        if (handshake == "bad-proof") proof.back() ^= 1;
        answerJson(response, 200,
                   {{"code", QString::fromStdString(PLToHex(code)).toUpper()},
                    {"proof", QString::fromStdString(PLToHex(proof))}});
    };
    routes[{http::verb::get, "/instance/provisioning"}] = [&](const Request& request, Response& response) {
        if (!key || request["X-Pelmora-Session"] != PLToHex(*key)) {
            return answerJson(response, 401, {{"error", "no session"}});
        }
        QJsonObject answer{
            {"state", QString::fromStdString(options.count("provisioning") ? options["provisioning"]
                                                                           : "UNPROVISIONED")}};
        if (options.count("account")) answer["account"] = QString::fromStdString(options["account"]);
        answerJson(response, 200, answer);
    };
    // SO_REUSEADDR only, as the core binds: a fake never shares a port with another program.
    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::beast::error_code error;
    acceptor.open(tcp::v4(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return 2;
    if (options.count("pid-file")) std::ofstream(options["pid-file"]) << ::getpid() << "\n";
    if (options.count("stop-self")) {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigprocmask(SIG_BLOCK, &stop, nullptr);
        static_cast<void>(::raise(SIGSTOP));
    }
    for (;;) {
        tcp::socket socket = acceptor.accept(error);
        if (error) continue;
        // A connection of its own for each request, as the host never waits on another's.
        std::thread(answerOne, std::move(socket), std::cref(routes)).detach();
    }
}
