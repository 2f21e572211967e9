// The real Pelmora Core for the browser tests, behind a line protocol on standard input and output.
// At start it prints {"port", "home", "core_log", "page"}; then each command gets one JSON line:
//   code                  a fresh session code, handed out to the host's handshake, and the address
//                         that the host opens with it
//   provision PASSPHRASE  runs the real pelmo, which stores write access for the next core start
//   restart               stops the core and starts a new one on the same port
//   damage-settings       cuts the settings file in the data folder short, as a crash of the disk may
//   stop                  stops the core
// The end of input stops everything. PELMORA_HOST_HEADLESS in its environment reaches the core, as from a
// host that runs headless.
#include <signal.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "service/loopback.h"
#include "support/core_process.h"
#include "support/host_bundle.h"
#include "support/provisioning_command.h"
#include "support/scoped_home.h"

namespace {

constexpr double kPatience = 10;

void reply(const QJsonObject& object) {
    std::cout << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

std::unique_ptr<CoreProcess> startCore(const HostBundle& bundle, long port) {
    auto core = std::make_unique<CoreProcess>(bundle, port);
    return core->waitUntilListening(kPatience) ? std::move(core) : nullptr;
}

// The status the core ended with, or -1 when there was none to stop.
int stopCore(std::unique_ptr<CoreProcess>& core) {
    if (!core) return -1;
    core->signal(SIGTERM);
    const int status = core->waitForExit(kPatience);
    core.reset();
    return status;
}

QJsonObject sessionCode(const HostBundle& bundle, long port) {
    const ScopedHome home(bundle.home());
    LoopbackClient client;
    client.setPort(port);
    QString reason;
    const std::optional<SecretText> code = client.requestCode(&reason);
    if (!code) return {{"error", reason}};
    // And the address that an opening of the host's hands to the browser, at an origin of its own.
    return {{"code", code->text()}, {"opening", client.controlCenterURLWithCode(*code).text()}};
}

}  // namespace

int main() {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    std::unique_ptr<CoreProcess> core = startCore(bundle, port);
    if (!core) {
        static_cast<void>(std::fputs("the core did not start listening\n", stderr));
        return 1;
    }
    reply({{"port", static_cast<qint64>(port)},
           {"home", bundle.home()},
           {"core_log", bundle.coreLogPath()},
           {"page", expectedPagePath()}});

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "code") {
            reply(core ? sessionCode(bundle, port) : QJsonObject{{"error", "the core is stopped"}});
        } else if (line.starts_with("provision ")) {
            const PelmoRun run = runPelmo(bundle, QByteArray::fromStdString(line.substr(10) + "\n"));
            reply({{"status", run.status},
                   {"stdout", QString::fromStdString(run.output)},
                   {"stderr", QString::fromStdString(run.error)}});
        } else if (line == "restart") {
            stopCore(core);
            core = startCore(bundle, port);
            reply(core ? QJsonObject{{"restarted", true}} : QJsonObject{{"error", "the core did not start"}});
        } else if (line == "damage-settings") {
            QFile file(bundle.home() + "/.local/share/pelmora/settings.json");
            const bool damaged = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                                 file.write(R"({"display_name": "Lab)") > 0;
            reply(damaged ? QJsonObject{{"damaged", true}}
                          : QJsonObject{{"error", "cannot write the settings"}});
        } else if (line == "stop") {
            reply({{"stopped", stopCore(core)}});
        } else {
            reply({{"error", "unknown command"}});
        }
    }
    stopCore(core);
    return 0;
}
