#include <chrono>

#include "host/host.h"
#include "supervision/settings.h"

namespace {

constexpr auto kProbeInterval = std::chrono::milliseconds(500);

// A core of our own that still runs may only be slow: it gets a few more probes before it is judged,
// for 5 s, or less when PELMORA_REOPEN_PATIENCE_MS asks for it (0 for none; for tests of a frozen core).
std::chrono::milliseconds ownedCorePatience() {
    return std::chrono::milliseconds(PLIntegerFromEnvironment("PELMORA_REOPEN_PATIENCE_MS", 5000, 0, 5000));
}

}  // namespace

void PLHost::reopen() {
    onWork([](PLHost& self) {
        self.log(QStringLiteral("reopen"));
        const HostState current = self.status_.state();
        if (current == CORE_READY || current == UNPROVISIONED || current == READY) {
            const auto answers = [&self] { return self.health() == HealthReady; };
            const CoreSupervision::Liveness liveness =
                answers() ? CoreSupervision::Liveness::answers
                          : self.core_.livenessWithin(ownedCorePatience(), kProbeInterval,
                                                      self.loopback_.port(), answers);
            if (liveness == CoreSupervision::Liveness::frozen) {
                // A core of our own that runs but takes no connection is stopped, never left behind: it
                // would hold the port against the new start and outlive the host.
                self.restartCore(QStringLiteral("Pelmora Core no longer answers; starting again"));
                return;
            }
            // One that takes connections is only busy, as under another account's flood of them:
            // stopping it would hand the port to whoever takes it first.
            if (liveness == CoreSupervision::Liveness::slow)
                self.log(QStringLiteral("Pelmora Core takes connections but is slow to answer; keeping it"));
            self.openControlCenter();
            if (self.status_.state() == UNPROVISIONED) self.askForAttentionAgain();
        } else if (current == ERROR) {
            self.view_->showWindow();
        } else {
            self.log(QStringLiteral("still starting"));
        }
    });
}

void PLHost::retryFromButton() {
    onWork([](PLHost& self) {
        self.status_.setNotice(QString());
        // After a failure no core of ours runs any more; what is left of the last start is forgotten.
        self.restartCore();
    });
}
