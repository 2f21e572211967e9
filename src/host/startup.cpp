#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/host.h"
#include "platform/main_queue.h"
#include "platform/service_manager.h"
#include "service/answers.h"
#include "ui/machine_words.h"
#include "ui/runner_message.h"

namespace {

// The whole report in as few writes as the pipe takes, so it reaches standard error before the exit.
void writeToStandardError(const QByteArray& report) {
    qsizetype written = 0;
    while (written < report.size()) {
        // A pipe may take just part of the report: if 4096 of 5000 bytes go out, the next pass
        // sends the remaining 904 from offset 4096.
        const ssize_t n = ::write(STDERR_FILENO, report.constData() + written,
                                  static_cast<size_t>(report.size() - written));
        // An interrupted write has sent nothing, so the same bytes are tried again; another error
        // ends the attempt, because a closed standard error must not keep the host from exiting.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += n;
    }
}

// A terminal's one line once the host has settled: where Pelmora runs and how it stops. Never a code
// or key.
void announceReadiness(HostState state, int64_t port, const QString& logPath) {
    const QString logFile = logPath.isNull() ? QStringLiteral("none") : logPath;
    const QString line =
        state == READY
            ? QStringLiteral(
                  "Pelmora is ready on 127.0.0.1 port %1. Log: %2. `pelmora --sign-in-link` prints a sign-in "
                  "link. Ctrl+C stops Pelmora. / Pelmora の準備ができました（127.0.0.1 ポート %1）。ログ: "
                  "%2。"
                  "`pelmora --sign-in-link` でサインインリンクを表示します。Ctrl+C で Pelmora "
                  "を停止します。\n")
            : QStringLiteral(
                  "Pelmora is ready on 127.0.0.1 port %1, without write access. Log: %2. `pelmora "
                  "--sign-in-link` prints a sign-in link, `pelmora --set-up-write-access` sets up write "
                  "access. "
                  "Ctrl+C stops Pelmora. / Pelmora の準備ができました（127.0.0.1 ポート "
                  "%1、書き込みアクセスは"
                  "未設定）。ログ: %2。`pelmora --sign-in-link` でサインインリンクを表示し、`pelmora "
                  "--set-up-write-access` で書き込みアクセスを設定します。Ctrl+C で Pelmora "
                  "を停止します。\n");
    static_cast<void>(std::fputs(line.arg(QString::number(port), logFile).toUtf8().constData(), stdout));
    static_cast<void>(std::fflush(stdout));
    // Run as a service, the same in the service manager's status, in English.
    tellServiceManager(
        QStringLiteral(
            "READY=1\nSTATUS=Pelmora is ready on 127.0.0.1 port %1%2; pelmora --sign-in-link prints a "
            "sign-in link.")
            .arg(QString::number(port), state == READY ? QString() : QStringLiteral(", without write access"))
            .toStdString());
}

}  // namespace

int32_t PLHost::runLauncher(const QString& mode, QString* output, QString* error, bool* outputCut) {
    return PLRunRunner(setup_.runnerPath, mode, output, error, outputCut);
}

// On false the failure is already recorded and shown or reported, so the caller has nothing left
// to do but return.
bool PLHost::prepare() {
    SettingsFailure failure;
    const std::optional<RunnerSettings> taken = PLTakeSettings(setup_.runnerPath, &failure);
    if (!taken) {
        // A null title marks the runner's raw text, which the two-argument overload splits into
        // title and message; otherwise both parts are ready for use.
        if (failure.title.isNull()) {
            failWithStatus(failure.status, failure.runnerError);
        } else {
            failWithStatus(failure.status, failure.title, failure.message);
        }
        return false;
    }
    adoptSettings(*taken);
    logPrepared();
    return true;
}

void PLHost::logPrepared() {
    const RunnerSettings taken = settings_.get();
    log(QStringLiteral("prepared %1 (version %2, port %3, %4)")
            .arg(setup_.bundlePath, taken.version, QString::number(taken.port),
                 setup_.headless ? QStringLiteral("headless") : QStringLiteral("interactive")));
    // Known since the launch, but only now is there a log to tell it.
    for (const QString& problem : setUpProblems_) log(problem);
    const Application* app = Application::shared();
    const QString handOffProblem = app ? app->soleInstanceProblem() : QString();
    if (!handOffProblem.isEmpty())
        log(QStringLiteral("a second launch cannot reach this host: %1").arg(handOffProblem));
}

// Needs adopted settings, whose version the answer is checked against. Only a failed connection
// counts as absent. Any other error, a status such as 503, or a 200 from a core of another version
// means that the port is taken, so no core may be started on it.
HealthResult PLHost::health() {
    int64_t status = 0;
    std::optional<LoopbackError> error;
    const std::optional<QJsonObject> answer = loopback_.getJSON(QStringLiteral("/health"), &status, &error);
    if (error) return error->code == kCannotConnectToHost ? HealthAbsent : HealthOther;
    return status == 200 && answer && PLIsOwnHealth(*answer, settings_.get().version) ? HealthReady
                                                                                      : HealthOther;
}

// Marking the core as not owned is what spares it later: failWithStatus() stops an owned core
// only.
void PLHost::useRunningCore() {
    core_.useRunning();
    log(QStringLiteral("using a running Pelmora this host did not start; it is left running on quit"));
}

void PLHost::begin() {
    onWork([](PLHost& self) {
        // A restart's hold on the port ends with the start that follows, however it ends: the new core
        // answers or the start fails or a quit stops it.
        const std::unique_ptr<CoreSupervision, void (*)(CoreSupervision*)> holdEnds(
            &self.core_, [](CoreSupervision* core) { core->releasePort(); });
        // Every start and restart (a reopen's, Try Again, after write access is set up) comes through
        // here; once a quit has begun, none of them begins.
        if (self.core_.stopping()) {
            self.log(QStringLiteral("not starting again: Pelmora is quitting"));
            return;
        }
        self.setState(PREPARING);
        if (!self.prepare()) return;
        // The first PREPARING line came before the settings named the log file.
        self.log(QStringLiteral("state=PREPARING ownership=none"));
        // What a core that starts now reads; one stored later restarts it.
        self.noteCredentialTaken();
        // An update installed while this host ran leaves it beside a runner that reports another
        // version than at its first start: this host starts and uses no core of that version. A first
        // start takes whatever version the runner reports.
        const QString runnerVersion = self.settings_.get().version;
        if (!self.firstRunnerVersion_) self.firstRunnerVersion_ = runnerVersion;
        if (runnerVersion != *self.firstRunnerVersion_) {
            const QString& ownVersion = *self.firstRunnerVersion_;
            self.log(QStringLiteral("the runner reports version %1; this is Pelmora %2")
                         .arg(runnerVersion, ownVersion));
            self.failWithStatus(
                78, QStringLiteral("Pelmora has been updated."),
                QStringLiteral(
                    "Pelmora %1 is installed, but this Pelmora is %2 and works only with a core of "
                    "its own version. Quit Pelmora and open it again.\n\nPelmora %1 "
                    "がインストールされていますが、この Pelmora は %2 です。Pelmora "
                    "を終了してから、もう一度開いてください。")
                    .arg(runnerVersion, ownVersion));
            return;
        }
        switch (self.health()) {
            case HealthOther: {
                const QString port = QString::number(self.loopback_.port());
                self.failWithStatus(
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
                self.startCore();
                return;
            case HealthReady: {
                QString reason;
                if (const std::optional<QString> code = self.requestCode(&reason)) {
                    self.useRunningCore();
                    self.coreIsReadyWithCode(*code);
                } else {
                    self.refuseUnprovenCore(reason);
                }
                return;
            }
        }
    });
}

// Ownership is left untouched, so the failure path does not stop a program that this host never
// started. The reason goes to the log, while the user sees a general explanation.
void PLHost::refuseUnprovenCore(const QString& reason) {
    const QString portText = QString::number(loopback_.port());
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

void PLHost::coreIsReadyWithCode(const QString& code) {
    setState(CORE_READY);
    watchCredential();
    int64_t status = 0;
    const std::optional<QJsonObject> answer =
        loopback_.requestJSON(QStringLiteral("GET"), QStringLiteral("/instance/provisioning"), std::nullopt,
                              true, &status, nullptr);
    const PLProvisioningAnswer provisioningAnswer = PLReadProvisioningAnswer(answer);
    const QString& provisioning = provisioningAnswer.state;
    // Set before the state changes, so the window that the change brings up already names the account.
    status_.setCredentialAccount(provisioningAnswer.account);
    log(QStringLiteral("provisioning=%1")
            .arg(provisioning.isEmpty() ? QStringLiteral("unknown") : provisioning));
    setState(provisioning == QLatin1String("PROVISIONED") ? READY : UNPROVISIONED);

    const QString fingerprint = status_.takeProvisionedFingerprint();
    if (!fingerprint.isEmpty()) {
        log(QStringLiteral("write access ready (fingerprint %1)").arg(fingerprint));
        status_.setNotice(
            status_.state() == READY
                ? QStringLiteral("Write access is set up (fingerprint %1). Pelmora Core has restarted.\n"
                                 "書き込みアクセスを設定しました（fingerprint %1）。Pelmora Core "
                                 "を再起動しました。")
                      .arg(fingerprint)
                : QStringLiteral("Write access was set up, but Pelmora Core still reports none.\n"
                                 "書き込みアクセスを設定しましたが、Pelmora Core "
                                 "はまだ設定なしと報告しています。"));
        present();
    }
    if (status_.endQuietStart()) {
        log(QStringLiteral("started at login: the Control Center opens when Pelmora is opened"));
        view_->showWindowUnlessATrayComes();
    } else {
        openControlCenterWithCode(code);
        if (status_.state() == UNPROVISIONED) askForAttention();
    }
    if (setup_.headless) announceReadiness(status_.state(), loopback_.port(), log_.path());
}

void PLHost::failWithStatus(int32_t status, const QString& launcherMessage) {
    QString title = QStringLiteral("Pelmora cannot start.");
    QString message = QStringLiteral("");
    // A null message leaves the general title with an empty text below it.
    if (!launcherMessage.isNull()) {
        PLRunnerMessage shown = PLShortenRunnerMessage(PLSplitRunnerMessage(launcherMessage));
        title = std::move(shown.title);
        message = std::move(shown.message);
    }
    failWithStatus(status, title, message);
}

void PLHost::failWithStatus(int32_t status, const QString& title, const QString& message) {
    // A failure is shown whatever the start: the next start is the user's own.
    status_.setQuietStart(false);
    // Stopped before ERROR is set, because retryFromButton() counts on no owned core running after
    // a failure. A core that was not started here keeps running.
    if (core_.ownership() == CoreOwnership::owned) stopCore();
    // Recorded before the state changes, so whatever reacts to ERROR already finds the failure's
    // details.
    status_.recordFailure({.status = status, .title = title, .message = message});
    setState(ERROR);
    log(QStringLiteral("error %1: %2").arg(QString::number(status), title));
    if (setup_.headless) {
        // A later failure (the exit of a core that failed to start, handled after it) is recorded
        // and logged, but the report and the exit status stay the first one's.
        if (headlessReportWritten_.exchange(true)) return;
        writeToStandardError(
            QStringLiteral("Pelmora: %1\n%2\n\nDetails:\n%3\n").arg(title, message, diagnostics()).toUtf8());
        // Posted only after the report is written, so the exit cannot overtake it. The process
        // ends from the main thread with this failure's status.
        postToMain([status] {
            if (Application* app = Application::shared()) app->endProcess(status);
        });
        return;
    }
    view_->showWindow();
    askForAttention();
}
