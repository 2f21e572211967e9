// pelmora --sign-in-link: a session code for a browser that the host does not open itself.
#include <sysexits.h>

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/session_contract.h"
#include "common/session_key_file.h"
#include "common/wipe_secret.h"
#include "host/command_line.h"
#include "host/host.h"
#include "service/session_folder.h"

namespace {

// Callers return this result instead of their own status, so PLAnswer has the last word on the
// exit status.
int say(FILE* stream, const QString& text, int status) {
    return PLAnswer(stream, text.toStdString(), status);
}

// The ports of the cores whose key files this account's session folder holds now, but the one given.
std::vector<int64_t> otherCorePorts(int64_t given) {
    QString reason;
    const std::optional<QString> folder = PLSessionFolderPath(&reason);
    // Without a folder there is nothing to search, and the caller keeps its answer for the given
    // port.
    if (!folder) return {};
    const QString prefix = QString::fromLatin1(kSessionKeyPrefix);
    const QString suffix = QString::fromLatin1(kSessionKeySuffix);
    std::vector<int64_t> ports;
    for (const QString& name : QDir(*folder).entryList({prefix + QLatin1Char('*') + suffix}, QDir::Files)) {
        bool number = false;
        const int64_t port =
            name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()).toLongLong(&number);
        // The number must rebuild the very name it was read from. toLongLong() also takes
        // spellings such as "08080" or "+8080"; both give 8080, whose file name differs, so such
        // files are passed over.
        if (number && port != given && PLSessionKeyFileName(port) == name.toStdString())
            ports.push_back(port);
    }
    return ports;
}

// What one port holds: the probe's finding and, from a core that proved itself, a code.
struct SignInProbe {
    HealthResult found = HealthAbsent;
    std::optional<SecretText> code;
    QString reason;
};

}  // namespace

int PLHost::printSignInLink() {
    if (const std::optional<int> failed = takeSettingsForCommand()) return *failed;
    const RunnerSettings taken = road_.settings();
    const auto prove = [this, &taken](SignInProbe* probe) {
        probe->found = health();
        if (probe->found == HealthOther)
            probe->reason = QStringLiteral("it does not answer as Pelmora %1").arg(taken.version);
        if (probe->found != HealthReady) return;
        probe->code = requestCode(&probe->reason);
    };
    SignInProbe probe;
    prove(&probe);
    // A Pelmora that runs on a port of its own (PELMORA_PORT in the shell that started it) is found by
    // the key file its core keeps, unless a port is named here too; whatever else holds the default
    // port (another account's Pelmora, say) does not hide it.
    const char* named = std::getenv("PELMORA_PORT");
    if (!probe.code && (named == nullptr || named[0] == '\0')) {
        const int64_t given = road_.loopback().port();
        for (const int64_t other : otherCorePorts(given)) {
            road_.loopback().setPort(other);
            SignInProbe found;
            prove(&found);
            if (found.code) {
                probe = std::move(found);
                break;
            }
        }
        if (!probe.code) road_.loopback().setPort(given);
    }
    const QString portText = QString::number(road_.loopback().port());
    if (probe.found == HealthAbsent) {
        return say(
            stderr,
            QStringLiteral("pelmora-host: no Pelmora Core runs on 127.0.0.1 port %1; open Pelmora first. "
                           "/ 127.0.0.1 ポート %1 で Pelmora Core が動いていません。先に Pelmora を"
                           "開いてください。\n")
                .arg(portText),
            EX_UNAVAILABLE);
    }
    if (!probe.code) {
        return say(
            stderr,
            QStringLiteral("pelmora-host: the program on 127.0.0.1 port %1 is not this account's Pelmora "
                           "Core (%2); no sign-in link was made. / 127.0.0.1 ポート %1 のプログラムは"
                           "このアカウントの Pelmora Core ではないため、サインインリンクを作りませんでし"
                           "た。\n")
                .arg(portText, probe.reason),
            EX_UNAVAILABLE);
    }
    const SecretText link = road_.loopback().controlCenterURLWithCode(*probe.code);
    SecretBytes line = PLToSecretUtf8(link.text());
    line.append('\n');
    return PLAnswer(stdout, line.text(), 0);
}
