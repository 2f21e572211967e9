#include <signal.h>

#include <algorithm>
#include <chrono>

#include "host/host.h"
#include "supervision/settings.h"

void PLHost::stopCore() {
    const std::shared_ptr<ChildProcess> task = coreTask.get();
    const int32_t pid = corePid;
    if (ownership != CoreOwnership::owned || !task || !task->isRunning() || pid < 1 || pid != task->pid())
        return;
    log(QStringLiteral("stopping Pelmora Core (owned, process %1)").arg(pid));
    expectedExitPid = pid;
    // The signal goes through the child's handle, which never signals an id it has already reaped.
    task->signal(SIGTERM);
    const int64_t grace = PLSecondsFromEnvironment("PELMORA_STOP_GRACE", 10, 60);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(grace);
    // Looks again at least every 0.1 s, and at once when the child has ended: a core that exits at once
    // costs no more than its own exit.
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = task->waitForExitUntil(
            std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), deadline));
    }
    if (!ended && task->isRunning()) {
        log(QStringLiteral("Pelmora Core did not stop within %1s; ending it").arg(grace));
        task->signal(SIGKILL);
        task->waitUntilExit();
    }
    log(QStringLiteral("Pelmora Core stopped"));
}
