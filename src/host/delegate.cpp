#include "host/host.h"
#include "platform/bundle.h"

void PLHost::beginWhileLaunching() {
    // Told before the road presents anything, so that its first presentation already says it.
    const bool updated = view_->tookOverFromAnotherVersion();
    if (updated) status_.tellUpdatedTo(buildVersion());
    if (!setup_.headless) {
        const std::scoped_lock hold(launchLock_);
        launching_ = true;
    }
    begin();
    // The log is there once the start has taken the settings.
    if (updated) {
        onWork([](PLHost& self) {
            self.log(QStringLiteral("took over from another version: Pelmora was updated to %1")
                         .arg(buildVersion()));
        });
    }
}

void PLHost::waitForTheLaunch() {
    std::unique_lock hold(launchLock_);
    launchEnded_.wait(hold, [this] { return !launching_; });
}

void PLHost::endTheLaunch() {
    {
        const std::scoped_lock hold(launchLock_);
        launching_ = false;
    }
    launchEnded_.notify_all();
}

void PLHost::applicationDidFinishLaunching() {
    // The road began before the window was built; the window shows what it reached by now.
    view_->installWindow();
    endTheLaunch();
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
