/*
 * Decides on the work queue how a start goes on: with a core of its own, with one already running,
 * or with a failure shown to the user. begin() prepares, compares the reported version with the
 * build's, then asks health() what answers on the port. When nothing does, startCore() follows; a
 * matching answer must also yield a code from requestCode() before the running core is used; the
 * other outcomes end in failWithStatus(). The version compared and passed to health() is read
 * after prepare(), so that step comes first.
 */
#include "host/host.h"
#include "platform/bundle.h"
#include "service/answers.h"
#include "ui/machine_words.h"

HealthResult PLHost::health() {
    int64_t status = 0;
    std::optional<LoopbackError> error;
    const std::optional<QJsonObject> answer = getJSON(QStringLiteral("/health"), &status, &error);
    // Only kCannotConnectToHost leads on to starting a core. Another error counts as something
    // being on the port, so no core is started against it.
    if (error) return error->code == kCannotConnectToHost ? HealthAbsent : HealthOther;
    // A foreign program may answer 200 too, so the JSON must also pass PLIsOwnHealth().
    return status == 200 && answer && PLIsOwnHealth(*answer, version.get()) ? HealthReady : HealthOther;
}

void PLHost::useRunningCore() {
    corePid = 0;
    coreTask.set(nullptr);
    // failWithStatus() calls stopCore() just for an owned core, so with this value a later failure
    // leaves the running one alone.
    ownership = CoreOwnership::external;
    log(QStringLiteral("using a running Pelmora this host did not start; it is left running on quit"));
}

void PLHost::begin() {
    work->async([weak = weak_from_this()] {
        // The queued block holds the host weakly: if the host is gone by then nothing happens,
        // otherwise self keeps it alive until the block ends.
        const std::shared_ptr<PLHost> self = weak.lock();
        if (!self) return;
        // Every start and restart (a reopen's, Try Again, after write access is set up) comes through
        // here; once a quit has begun, none of them begins.
        if (self->stopping) {
            self->log(QStringLiteral("not starting again: Pelmora is quitting"));
            return;
        }
        self->setState(PREPARING);
        if (!self->prepare()) return;
        // The first PREPARING line came before the settings named the log file.
        self->log(QStringLiteral("state=PREPARING ownership=none"));
        // The runner beside this host reports another version once an update was installed while the
        // host ran: this host starts and uses no core of a version other than its own.
        if (self->version.get() != buildVersion()) {
            self->log(QStringLiteral("the runner reports version %1; this is Pelmora %2")
                          .arg(self->version.get(), buildVersion()));
            self->failWithStatus(
                78, QStringLiteral("Pelmora has been updated."),
                QStringLiteral(
                    "Pelmora %1 is installed, but this Pelmora is %2 and works only with a core of "
                    "its own version. Quit Pelmora and open it again.\n\nPelmora %1 "
                    "がインストールされていますが、この Pelmora は %2 です。Pelmora "
                    "を終了してから、もう一度開いてください。")
                    .arg(self->version.get(), buildVersion()));
            return;
        }
        switch (self->health()) {
            case HealthOther: {
                const QString port = QString::number(self->port.load());
                self->failWithStatus(
                    69, QStringLiteral("Pelmora cannot start."),
                    PLMachineWords(
                        QStringLiteral(
                            "Another application is using port %1 on this Mac. Quit that application, "
                            "then open Pelmora again.\n\n別のアプリケーションがポート %1 "
                            "を使用しています。そのアプリケーションを終了してから、もう一度 Pelmora "
                            "を開いてください。")
                            .arg(port)));
                return;
            }
            case HealthAbsent:
                self->startCore();
                return;
            case HealthReady: {
                QString reason;
                if (const std::optional<QString> code = self->requestCode(&reason)) {
                    // This comes before coreIsReadyWithCode(), so the ownership is already
                    // external when that runs.
                    self->useRunningCore();
                    self->coreIsReadyWithCode(*code);
                } else {
                    self->refuseUnprovenCore(reason);
                }
                return;
            }
        }
    });
}

// Called when the health answer matched but requestCode() gave no code. The reason goes to the
// log, while the message for the user names just the port.
void PLHost::refuseUnprovenCore(const QString& reason) {
    const QString portText = QString::number(port.load());
    log(QStringLiteral("not using the program on port %1: %2").arg(portText, reason));
    failWithStatus(
        69, QStringLiteral("Pelmora cannot start."),
        PLMachineWords(
            QStringLiteral("Something on port %1 answers like Pelmora but could not prove it is yours. It "
                           "may belong to another user of this Mac. It was left running. Quit it, then "
                           "open Pelmora again.\n\nポート %1 で Pelmora "
                           "のように応答するものがありますが、あなたのものであることを確認できませんでした。"
                           "このMacの別のユーザーのものかもしれません。停止していません。終了してから、"
                           "もう一度 Pelmora を開いてください。")
                .arg(portText)));
}
