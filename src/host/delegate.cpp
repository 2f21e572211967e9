#include "host/host.h"
#include "platform/bundle.h"

void PLHost::applicationDidFinishLaunching() {
    view_->installWindow();
    begin();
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
