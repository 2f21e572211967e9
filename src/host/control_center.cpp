#include <memory>
#include <utility>

#include "host/host.h"
#include "platform/browser.h"
#include "platform/main_queue.h"
#include "service/session_folder.h"

void PLHost::openControlCenterWithCode(const SecretText& code) {
    // The log shows the address without its fragment: the code never reaches the log.
    log(QStringLiteral("opening %1").arg(road_.loopback().controlCenterURL()));
    if (setup_.headless) return;
    QString reason;
    const std::optional<QString> pageFolder = PLSessionFolderPath(&reason);
    std::weak_ptr<PLHost> weak = weak_from_this();
    if (!pageFolder) {
        postToMain([weak, reason] {
            if (const auto host = weak.lock())
                host->browserOpened(QStringLiteral("the redirect page could not be written: %1").arg(reason));
        });
        return;
    }
    // Held by the posted step alone, which hands it over to the opener.
    auto url = std::make_shared<SecretText>(road_.loopback().controlCenterURLWithCode(code));
    postToMain([weak, opener = setup_.urlOpener, url, folder = *pageFolder] {
        opener->open(std::move(*url), folder, [weak](const QString& failure) {
            if (const auto host = weak.lock()) host->browserOpened(failure);
        });
    });
}

void PLHost::browserOpened(const QString& failure) {
    const bool failed = !failure.isEmpty();
    if (failed) log(QStringLiteral("could not open the browser: %1").arg(failure));
    const bool before = status_.setBrowserFailed(failed);
    // A success after a success changes nothing on show. A repeated failure goes on, so each
    // failed try asks for attention again.
    if (before == failed && !failed) return;
    present();
    // With no browser to look at, the window is where the user learns why and finds the way to retry.
    if (failed) askForAttentionAgain();
}

void PLHost::removeLeftoverPage() {
    QString reason;
    if (const std::optional<QString> pageFolder = PLSessionFolderPath(&reason)) {
        BrowserOpener::removeLeftoverPage(*pageFolder);
    }
}

void PLHost::openControlCenter() {
    QString reason;
    if (const std::optional<SecretText> code = requestCode(&reason)) {
        openControlCenterWithCode(*code);
        return;
    }
    log(QStringLiteral("not opening the Control Center: %1").arg(reason));
    status_.setNotice(QStringLiteral(
        "Pelmora could not reconnect to Pelmora Core. Quit Pelmora and open it again.\n"
        "Pelmora Core に再接続できませんでした。Pelmora を終了して、もう一度開いてください。"));
    present();
}
