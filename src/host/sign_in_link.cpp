// pelmora-host --sign-in-link: a session code for a browser that the host does not open itself.
#include <sysexits.h>

#include <cstdio>

#include "host/command_line.h"
#include "host/host.h"
#include "service/session_crypto.h"

namespace {

int say(FILE* stream, const QString& text, int status) {
    return PLAnswer(stream, text.toStdString(), status);
}

}  // namespace

int PLHost::printSignInLink() {
    if (const std::optional<SettingsFailure> failure = takeSettings()) {
        const QString said = failure->title.isNull()
                                 ? failure->runnerError
                                 : QStringLiteral("Pelmora: %1\n%2\n").arg(failure->title, failure->message);
        return say(stderr, said, failure->status);
    }
    const QString portText = QString::number(port.load());
    QString reason;
    std::optional<QString> code;
    switch (health()) {
        case HealthAbsent:
            return say(
                stderr,
                QStringLiteral("pelmora-host: no Pelmora Core runs on 127.0.0.1 port %1; open Pelmora first. "
                               "/ 127.0.0.1 ポート %1 で Pelmora Core が動いていません。先に Pelmora を"
                               "開いてください。\n")
                    .arg(portText),
                EX_UNAVAILABLE);
        case HealthOther:
            reason = QStringLiteral("it does not answer as Pelmora %1").arg(version.get());
            break;
        case HealthReady:
            code = requestCode(&reason);
            break;
    }
    if (!code) {
        return say(
            stderr,
            QStringLiteral("pelmora-host: the program on 127.0.0.1 port %1 is not this account's Pelmora "
                           "Core (%2); no sign-in link was made. / 127.0.0.1 ポート %1 のプログラムは"
                           "このアカウントの Pelmora Core ではないため、サインインリンクを作りませんでし"
                           "た。\n")
                .arg(portText, reason),
            EX_UNAVAILABLE);
    }
    QString link = controlCenterURLWithCode(*code) + QLatin1Char('\n');
    const int status = say(stdout, link, 0);
    wipeSecret(link);
    wipeSecret(*code);
    return status;
}
