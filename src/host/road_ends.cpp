#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/host.h"
#include "platform/main_queue.h"
#include "platform/service_manager.h"
#include "service/answers.h"
#include "ui/runner_message.h"

namespace {

// The whole report in as few writes as the pipe takes, so it reaches standard error before the exit.
void writeToStandardError(const QByteArray& report) {
    qsizetype written = 0;
    while (written < report.size()) {
        const ssize_t n = ::write(STDERR_FILENO, report.constData() + written,
                                  static_cast<size_t>(report.size() - written));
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

void PLHost::settingsTaken(const RunnerSettings& taken) {
    log_.setPath(taken.logPath);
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

void PLHost::coreIsReadyWithCode(const SecretText& code) {
    setState(CORE_READY);
    watchCredential();
    int64_t status = 0;
    const std::optional<QJsonObject> answer =
        road_.loopback().requestJSON(QStringLiteral("GET"), QStringLiteral("/instance/provisioning"),
                                     std::nullopt, true, &status, nullptr);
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
    // What follows shows itself on screen, in the window or the browser: after the window is there.
    waitForTheLaunch();
    if (status_.endQuietStart()) {
        log(QStringLiteral("started at login: the Control Center opens when Pelmora is opened"));
        view_->showWindowUnlessATrayComes();
    } else {
        openControlCenterWithCode(code);
        if (status_.state() == UNPROVISIONED) askForAttention();
    }
    if (setup_.headless) announceReadiness(status_.state(), road_.loopback().port(), log_.path());
}

void PLHost::failWithStatus(int32_t status, const QString& launcherMessage) {
    QString title = QStringLiteral("Pelmora cannot start.");
    QString message = QStringLiteral("");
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
    if (road_.core().ownership() == CoreOwnership::owned) stopCore();
    status_.recordFailure({.status = status, .title = title, .message = message});
    setState(ERROR);
    log(QStringLiteral("error %1: %2").arg(QString::number(status), title));
    if (setup_.headless) {
        // A later failure (the exit of a core that failed to start, handled after it) is recorded
        // and logged, but the report and the exit status stay the first one's.
        if (headlessReportWritten_.exchange(true)) return;
        writeToStandardError(
            QStringLiteral("Pelmora: %1\n%2\n\nDetails:\n%3\n").arg(title, message, diagnostics()).toUtf8());
        postToMain([status] {
            if (Application* app = Application::shared()) app->endProcess(status);
        });
        return;
    }
    waitForTheLaunch();
    view_->showWindow();
    askForAttention();
}
