// Pelmora Core: the local service on 127.0.0.1 that the runner execs in mode "core".
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sysexits.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/port_number.h"
#include "common/private_memory.h"
#include "common/session_key_file.h"
#include "core_log.h"
#include "core_server.h"
#include "credential.h"
#include "instance_settings.h"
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

// Two minutes, or less when PELMORA_CORE_CODE_LIFETIME_MS asks for it (for tests of expired codes).
std::chrono::milliseconds codeLifetime() {
    constexpr long kLongest = 120'000;
    const char* text = std::getenv("PELMORA_CORE_CODE_LIFETIME_MS");
    char* end = nullptr;
    const long value = text ? std::strtol(text, &end, 10) : 0;
    const bool given = text && *text && end && *end == '\0' && value >= 1 && value <= kLongest;
    return std::chrono::milliseconds(given ? value : kLongest);
}

// The signals that stop the core: the service manager's, a terminal's and the host's.
constexpr std::array kStopSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

sigset_t stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int stop : kStopSignals) sigaddset(&stops, stop);
    return stops;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, &options)) {
        static_cast<void>(std::fputs("usage: pelmora-core --port=N --data=FOLDER --log=FILE\n", stderr));
        return EX_USAGE;
    }
    // The process holds the session key.
    keepMemoryPrivate();
    const CoreLog log(options.log);
    const std::string address = "127.0.0.1:" + std::to_string(options.port);

    // A stop signal waits, blocked, until the server's loop takes the stop signals, which comes before the
    // key is written and lasts until it has been removed: a stop always removes the key file.
    const sigset_t stops = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    static_cast<void>(signal(SIGPIPE, SIG_IGN));

    if (sodium_init() < 0) {
        log.write("cannot start: no source of random bytes");
        return EX_OSERR;
    }
    CoreServer server(log);
    std::string reason;
    if (!server.stopOn(
            kStopSignals, [&log](int stop) { log.write("stopping on signal " + std::to_string(stop)); },
            &reason)) {
        log.write("cannot wait for the stop signals: " + reason);
        return EX_OSERR;
    }
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    // Bound before the key is written: a second core on a taken port leaves the first one's key alone.
    if (!server.bind(options.port, &reason)) {
        log.write("cannot listen on " + address + ": " + reason);
        return EX_UNAVAILABLE;
    }
    SessionKey key{};
    randombytes_buf(key.data(), key.size());
    KeyFile keyFile;
    if (!keyFile.write(options.port, key, &reason)) {
        log.write("cannot write the session key file: " + reason);
        return EX_CANTCREAT;
    }
    std::optional<UnreadableFile> unreadableCredential;
    std::optional<StoredCredential> credential = loadCredential(options.data, &reason, &unreadableCredential);
    if (!reason.empty()) log.write("could not read the write-access credential: " + reason);
    SettingsStore settings(options.data, &reason);
    if (!reason.empty()) log.write("could not read the instance settings: " + reason);
    // "1" from a host that runs without a display, which has no window for the page to point to.
    const char* hostHeadless = std::getenv("PELMORA_HOST_HEADLESS");
    const CoreSetup setup{.port = options.port,
                          .dataFolder = options.data,
                          .logPath = options.log,
                          .codeLifetime = codeLifetime(),
                          .unreadableCredential = unreadableCredential,
                          .hostHeadless = hostHeadless != nullptr && std::string_view(hostHeadless) == "1"};
    // Made after the key, so that its passphrase checker has ended before the key wipes itself.
    CoreService service(setup, key, log, std::move(credential), settings);
    service.install(server);
    log.write("Pelmora Core " PELMORA_VERSION " listening on " + address + ", data in " + options.data);

    const bool served = server.serve();

    keyFile.remove();
    log.write(served ? "stopped and removed the session key file"
                     : "the server failed; removed the session key file");
    return served ? 0 : EX_SOFTWARE;
}
