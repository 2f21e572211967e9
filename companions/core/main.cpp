// Pelmora Core: the local service on 127.0.0.1 that the runner execs in mode "core".
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sysexits.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core_log.h"
#include "credential.h"
#include "key_file.h"
#include "port_number.h"
#include "service.h"

namespace {

struct Options {
    long port = 0;
    std::string data;
    std::string log;
};

// --port=N --data=FOLDER --log=FILE, as the runner passes them; the folder and the file are absolute.
bool parseArguments(int argc, char** argv, Options* options) {
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--port=")) {
            havePort = parsePortNumber(argument.substr(7), &options->port);
        } else if (argument.starts_with("--data=")) {
            options->data = argument.substr(7);
        } else if (argument.starts_with("--log=")) {
            options->log = argument.substr(6);
        } else {
            return false;
        }
    }
    return havePort && options->data.starts_with('/') && options->log.starts_with('/');
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, &options)) {
        static_cast<void>(std::fputs("usage: pelmora-core --port=N --data=FOLDER --log=FILE\n", stderr));
        return EX_USAGE;
    }
    const CoreLog log(options.log);
    const std::string address = "127.0.0.1:" + std::to_string(options.port);

    // SIGTERM and SIGINT are blocked in every thread, the server's included, and taken by the waiter
    // below, so a stop always removes the key file.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    static_cast<void>(signal(SIGPIPE, SIG_IGN));

    if (sodium_init() < 0) {
        log.write("cannot start: no source of random bytes");
        return EX_OSERR;
    }
    httplib::Server server;
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second core bind
    // the same port and take a share of the connections.
    server.set_socket_options([](socket_t sock) {
        const int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    });
    // Bound before the key is written: a second core on a taken port leaves the first one's key alone.
    if (!server.bind_to_port("127.0.0.1", static_cast<int>(options.port))) {
        log.write("cannot listen on " + address + ": the port is taken or not available");
        return EX_UNAVAILABLE;
    }
    SessionKey key{};
    randombytes_buf(key.data(), key.size());
    KeyFile keyFile;
    std::string reason;
    if (!keyFile.write(options.port, key, &reason)) {
        sodium_memzero(key.data(), key.size());
        log.write("cannot write the session key file: " + reason);
        return EX_CANTCREAT;
    }
    std::optional<CredentialRecord> credential = loadCredential(options.data, &reason);
    if (!reason.empty()) log.write("ignored the write-access credential: " + reason);
    CoreService service(options.port, key, log, std::move(credential));
    service.install(server);
    log.write("Pelmora Core " PELMORA_VERSION " listening on " + address + ", data in " + options.data);

    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        // Looks up now and then, so that it also ends when the server ends on its own.
        const timespec tick{0, 100'000'000};
        int signalNumber = -1;
        while (!ended && signalNumber < 0) signalNumber = sigtimedwait(&stops, nullptr, &tick);
        if (ended) return;
        log.write("stopping on signal " + std::to_string(signalNumber));
        // A signal that comes before the server runs must still stop it: stop() acts on a running one.
        while (!ended && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.stop();
    });
    const bool served = server.listen_after_bind();
    ended = true;
    waiter.join();

    keyFile.remove();
    sodium_memzero(key.data(), key.size());
    log.write(served ? "stopped and removed the session key file"
                     : "the server failed; removed the session key file");
    return served ? 0 : EX_SOFTWARE;
}
