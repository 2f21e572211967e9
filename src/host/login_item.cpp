/*
 * Reads and changes the session's autostart entry, which both methods look up anew in the default
 * folder, so the host keeps no copy of the setting. A successful change is just logged, while a
 * failed one is logged with its reason and shown to the user as a notice in the status window.
 */
#include "common/posix_paths.h"
#include "common/strict_utf8.h"
#include "host/host.h"
#include "platform/autostart.h"

bool PLHost::startsAtLogin() const {
    return AutostartEntry(AutostartEntry::defaultFolder()).isEnabled();
}

void PLHost::setStartAtLogin(bool enabled) {
    const AutostartEntry entry(AutostartEntry::defaultFolder());
    QString reason;
    bool done = false;
    if (!enabled) {
        done = entry.disable(&reason);
    } else if (const auto program = decodeUtf8Strictly(QByteArray::fromStdString(executablePath()))) {
        // The session starts this very executable, wherever its bundle was put.
        done = entry.enable(*program, &reason);
    } else {
        reason = QStringLiteral("the host's path is not UTF-8");
    }
    if (done) {
        log(enabled ? QStringLiteral("starting at login: %1").arg(entry.path())
                    : QStringLiteral("not starting at login"));
        return;
    }
    log(QStringLiteral("cannot change starting at login: %1").arg(reason));
    // The notice has to be in the status model before present(), which builds what the view shows
    // from that model. The reason itself stays in the log.
    status_.setNotice(enabled
                          ? QStringLiteral("Pelmora could not be set to start at login.\n"
                                           "ログイン時に Pelmora を起動するように設定できませんでした。")
                          : QStringLiteral("Pelmora could not be kept from starting at login.\n"
                                           "ログイン時に Pelmora を起動しないように設定できませんでした。"));
    present();
    view_->showWindow();
}
