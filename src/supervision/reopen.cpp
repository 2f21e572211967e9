#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "host/host.h"

namespace {

constexpr auto kProbeInterval = std::chrono::milliseconds(500);

// A core of our own that still runs may only be slow: it gets a few more probes before it is given up,
// for 5 s, or less when PELMORA_REOPEN_PATIENCE_MS asks for it (0 for none; for tests of a frozen core).
std::chrono::milliseconds ownedCorePatience() {
    constexpr long kLongest = 5000;
    const char* text = std::getenv("PELMORA_REOPEN_PATIENCE_MS");
    char* end = nullptr;
    const long value = text ? std::strtol(text, &end, 10) : 0;
    const bool given = text && *text && end && *end == '\0' && value >= 0 && value <= kLongest;
    return std::chrono::milliseconds(given ? value : kLongest);
}

// Whether the host's own core, still running after a missed probe, answers again in time.
bool ownedCoreAnswersAgain(PLHost& host) {
    const std::shared_ptr<ChildProcess> task = host.coreTask.get();
    if (host.ownership != CoreOwnership::owned || !task || !task->isRunning()) return false;
    const auto deadline = std::chrono::steady_clock::now() + ownedCorePatience();
    while (std::chrono::steady_clock::now() < deadline) {
        if (task->waitForExitUntil(std::min(std::chrono::steady_clock::now() + kProbeInterval, deadline)))
            return false;
        if (host.health() == HealthReady) return true;
    }
    return false;
}

}  // namespace

void PLHost::reopen() {
    work->async([weak = weak_from_this()] {
        const std::shared_ptr<PLHost> self = weak.lock();
        if (!self) return;
        self->log(QStringLiteral("reopen"));
        const HostState current = self->state;
        if (current == CORE_READY || current == UNPROVISIONED || current == READY) {
            if (self->health() != HealthReady && !ownedCoreAnswersAgain(*self)) {
                // A core of our own that runs but does not answer is stopped, never left behind: it
                // would hold the port against the new start and outlive the host.
                self->stopCore();
                self->log(QStringLiteral("Pelmora Core no longer answers; starting again"));
                self->ownership = CoreOwnership::none;
                self->corePid = 0;
                self->begin();
                return;
            }
            self->openControlCenter();
            if (self->state == UNPROVISIONED) self->askForAttentionAgain();
        } else if (current == ERROR) {
            self->view->showWindow();
        } else {
            self->log(QStringLiteral("still starting"));
        }
    });
}

void PLHost::retryFromButton() {
    work->async([weak = weak_from_this()] {
        const std::shared_ptr<PLHost> self = weak.lock();
        if (!self) return;
        self->ownership = CoreOwnership::none;
        self->corePid = 0;
        self->notice.set(QString());
        self->begin();
    });
}
