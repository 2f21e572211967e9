#include <signal.h>

#include <chrono>
#include <thread>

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
    while (std::chrono::steady_clock::now() < deadline) {
        if (!task->isRunning()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (task->isRunning()) {
        log(QStringLiteral("Pelmora Core did not stop within %1s; ending it").arg(grace));
        task->signal(SIGKILL);
        task->waitUntilExit();
    }
    log(QStringLiteral("Pelmora Core stopped"));
}
