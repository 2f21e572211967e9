/*
 * Brings a host whose core has handed out a code to a settled state, and opens the core's page in
 * the browser. coreIsReadyWithCode reads the provisioning answer, sets the state from it, reports
 * a restart that followed a new passphrase, and then opens the page or, on a quiet start, leaves
 * it closed. openControlCenter fetches a fresh code and joins the same path at
 * openControlCenterWithCode. The opening itself is posted to the main queue, and its result comes
 * back through browserOpened, which keeps browserFailed. Posted steps hold the host weakly, so
 * they do nothing once it has gone.
 */
#include <cstdio>

#include "host/host.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/service_manager.h"
#include "service/answers.h"
#include "service/session_folder.h"

namespace {

// Letters, marks and numbers stay; every other character becomes %XX for each of its UTF-8 bytes.
QString percentEncoded(const QString& text) {
    QString encoded;
    // Going by code points keeps a character outside the 16-bit range whole; as two surrogates it
    // could be neither classified nor encoded.
    for (const uint codePoint : text.toUcs4()) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1);
        if (QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint)) {
            encoded += character;
            continue;
        }
        for (const char byte : character.toUtf8()) {
            // "€" is E2 82 AC in UTF-8 and becomes "%E2%82%AC". Without the cast, a byte from 0x80
            // up would count as negative where char is signed.
            encoded += QStringLiteral("%%1")
                           .arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'))
                           .toUpper();
        }
    }
    return encoded;
}

// A terminal's one line once the host has settled: where Pelmora runs and how it stops. Never a code
// or key.
void announceReadiness(HostState state, int64_t port, const QString& logPath) {
    const QString logFile = logPath.isNull() ? QStringLiteral("none") : logPath;
    const QString line =
        state == READY ? QStringLiteral(
                             "Pelmora is ready on 127.0.0.1 port %1. Log: %2. Ctrl+C stops Pelmora. / "
                             "Pelmora の準備ができました（127.0.0.1 ポート %1）。ログ: %2。Ctrl+C で "
                             "Pelmora を停止します。\n")
                       : QStringLiteral(
                             "Pelmora is ready on 127.0.0.1 port %1, without write access. Log: %2. Ctrl+C "
                             "stops Pelmora. / Pelmora の準備ができました（127.0.0.1 ポート %1、書き込み"
                             "アクセスは未設定）。ログ: %2。Ctrl+C で Pelmora を停止します。\n");
    static_cast<void>(std::fputs(line.arg(QString::number(port), logFile).toUtf8().constData(), stdout));
    // Output to a pipe or a file is usually block-buffered, so without the flush a reader waiting
    // for this line would not see it yet.
    static_cast<void>(std::fflush(stdout));
    // Run as a service, the same in the service manager's status, in English.
    tellServiceManager(
        QStringLiteral("READY=1\nSTATUS=Pelmora is ready on 127.0.0.1 port %1%2.")
            .arg(QString::number(port), state == READY ? QString() : QStringLiteral(", without write access"))
            .toStdString());
}

}  // namespace

QString PLHost::pagePath() const {
    const QString bundleVersion = buildVersion();
    if (bundleVersion.isEmpty()) return QStringLiteral("/");
    // Version "1.2" gives "/?v=1%2E2", so each new version has an address of its own.
    return QStringLiteral("/?v=") + percentEncoded(bundleVersion);
}

QString PLHost::controlCenterURL() const {
    // One call fills both markers in a single pass, so a "%2E" from the encoded version is not
    // taken for a marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(QString::number(port.load()), pagePath());
}

QString PLHost::controlCenterURLWithCode(const QString& code) const {
    // A browser keeps the fragment to itself and does not send it in the HTTP request; the page's
    // script can read it.
    return controlCenterURL() + QStringLiteral("#pelmora-code=") + code;
}

void PLHost::coreIsReadyWithCode(const QString& code) {
    setState(CORE_READY);
    int64_t status = 0;
    const std::optional<QJsonObject> answer =
        requestJSON(QStringLiteral("GET"), QStringLiteral("/instance/provisioning"), std::nullopt, true,
                    &status, nullptr);
    const PLProvisioningAnswer provisioningAnswer = PLReadProvisioningAnswer(answer);
    const QString& provisioning = provisioningAnswer.state;
    // Set before the state changes, so the window that the change brings up already names the account.
    credentialAccount.set(provisioningAnswer.account);
    log(QStringLiteral("provisioning=%1")
            .arg(provisioning.isEmpty() ? QStringLiteral("unknown") : provisioning));
    // A failed request, a missing member and an unfamiliar word all end as UNPROVISIONED; only the
    // exact word gives READY.
    setState(provisioning == QLatin1String("PROVISIONED") ? READY : UNPROVISIONED);

    // Set by provisionWithSecret just before it restarts the core, so a value here means that this
    // is the core started after a new passphrase.
    const QString fingerprint = provisionedFingerprint.get();
    if (!fingerprint.isEmpty()) {
        log(QStringLiteral("write access ready (fingerprint %1)").arg(fingerprint));
        notice.set(
            state == READY
                ? QStringLiteral("Write access is set up (fingerprint %1). Pelmora Core has restarted.\n"
                                 "書き込みアクセスを設定しました（fingerprint %1）。Pelmora Core "
                                 "を再起動しました。")
                      .arg(fingerprint)
                : QStringLiteral("Write access was set up, but Pelmora Core still reports none.\n"
                                 "書き込みアクセスを設定しましたが、Pelmora Core "
                                 "はまだ設定なしと報告しています。"));
        // Cleared once reported, or the next time the core becomes ready the same notice would
        // appear again.
        provisionedFingerprint.set(QString());
        present();
    }
    // The exchange uses the flag up: the first ready core after a quiet start opens no page, and
    // later ones do.
    if (quietStart.exchange(false)) {
        log(QStringLiteral("started at login: the Control Center opens when Pelmora is opened"));
        postToMain([weak = weak_from_this()] {
            const std::shared_ptr<PLHost> host = weak.lock();
            const Application* app = Application::shared();
            // With no visible tray icon a quiet start would leave nothing on screen to open
            // Pelmora from, so the window is shown.
            if (host && (app == nullptr || !app->hasVisibleTrayIcon())) host->view->showWindow();
        });
    } else {
        openControlCenterWithCode(code);
        if (state == UNPROVISIONED) askForAttention();
    }
    if (headless) announceReadiness(state, port, logPath.get());
}

void PLHost::openControlCenterWithCode(const QString& code) {
    const QString url = controlCenterURLWithCode(code);
    // The log shows the address without its fragment: the code never reaches the log.
    log(QStringLiteral("opening %1").arg(controlCenterURL()));
    if (headless) return;
    QString reason;
    const std::optional<QString> pageFolder = PLSessionFolderPath(&reason);
    std::weak_ptr<PLHost> weak = weak_from_this();
    if (!pageFolder) {
        // Reported through browserOpened like a failure of the browser itself, so both reach the
        // user in the same way.
        postToMain([weak, reason] {
            if (const auto host = weak.lock())
                host->browserOpened(QStringLiteral("the redirect page could not be written: %1").arg(reason));
        });
        return;
    }
    postToMain([weak, url, folder = *pageFolder] {
        Application* app = Application::shared();
        if (!app) return;
        // The callback takes the weak pointer again because the result may arrive after the host
        // has gone.
        app->openURL(url, folder, [weak](const QString& failure) {
            if (const auto host = weak.lock()) host->browserOpened(failure);
        });
    });
}

void PLHost::browserOpened(const QString& failure) {
    const bool failed = !failure.isEmpty();
    if (failed) log(QStringLiteral("could not open the browser: %1").arg(failure));
    const bool before = browserFailed.exchange(failed);
    // A success after a success changes nothing. A success after a failure still presents, and a
    // repeated failure presents and asks for attention again.
    if (before == failed && !failed) return;
    present();
    // With no browser to look at, the window is where the user learns why and finds the way to retry.
    if (failed) askForAttentionAgain();
}

void PLHost::removeLeftoverPage() {
    QString reason;
    // Without a session folder there is nowhere to look for a page, so the reason is dropped.
    if (const std::optional<QString> pageFolder = PLSessionFolderPath(&reason)) {
        BrowserOpener::removeLeftoverPage(*pageFolder);
    }
}

void PLHost::openControlCenter() {
    QString reason;
    if (const std::optional<QString> code = requestCode(&reason)) {
        openControlCenterWithCode(*code);
        return;
    }
    log(QStringLiteral("not opening the Control Center: %1").arg(reason));
    notice.set(QStringLiteral(
        "Pelmora could not reconnect to Pelmora Core. Quit Pelmora and open it again.\n"
        "Pelmora Core に再接続できませんでした。Pelmora を終了して、もう一度開いてください。"));
    present();
}
