#include <chrono>

#include "host/host.h"

namespace {

// A core of our own that still runs may only be slow: it gets a few more probes before it is given up.
constexpr auto kOwnedCorePatience = std::chrono::seconds(5);
constexpr auto kProbeInterval = std::chrono::milliseconds(500);

}  // namespace

void PLHost::reopen() {
    onWork([](PLHost& self) {
        self.log(QStringLiteral("reopen"));
        const HostState current = self.status_.state();
        if (current == CORE_READY || current == UNPROVISIONED || current == READY) {
            const auto answers = [&self] { return self.health() == HealthReady; };
            if (!answers() && !self.core_.answersAgainWithin(kOwnedCorePatience, kProbeInterval, answers)) {
                // A core of our own that runs but does not answer is stopped, never left behind: it
                // would hold the port against the new start and outlive the host.
                self.restartCore(QStringLiteral("Pelmora Core no longer answers; starting again"));
                return;
            }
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
