#include "host/host.h"
#include "platform/bundle.h"

void PLHost::applicationDidFinishLaunching() {
    // Told before the window is built, so that its first presentation already says it.
    const bool updated = view_->tookOverFromAnotherVersion();
    if (updated) status_.tellUpdatedTo(buildVersion());
    view_->installWindow();
    begin();
    // The log is there once the start has taken the settings.
    if (updated) {
        onWork([](PLHost& self) {
            self.log(QStringLiteral("took over from another version: Pelmora was updated to %1")
                         .arg(buildVersion()));
        });
    }
}

bool PLHost::applicationShouldHandleReopen(bool) {
    reopen();
    // Without a tray icon the window is the only way back to Pelmora and to its Quit, so a reopen also
    // brings it forward, once what reopen posted has run.
    const Application* app = Application::shared();
    if (!setup_.headless && app != nullptr && !app->hasVisibleTrayIcon())
        onWork([](PLHost& self) { self.view_->showWindow(); });
    // The platform must not bring a window forward on its own: reopen decides what the user sees.
    return false;
}

void PLHost::applicationReplacedBy(const QString& version) {
    log(QStringLiteral("Pelmora %1 was opened; this Pelmora %2 quits so that it can start")
            .arg(version, buildVersion()));
}

bool PLHost::applicationSupportsSecureRestorableState() {
    return true;
}
