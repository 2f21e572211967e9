/*
 * Tracks the host's core in a few atomics and a locked task pointer, and uses them to decide what
 * may be started, signalled or waited for. launch, adopt and beginQuit take lifecycle_, so a spawn
 * with its record and the start of a quit come one after the other; the other methods work without
 * that lock. stop notes the process id it is about to end, and ended compares against that note to
 * tell a requested end from an unexpected one.
 */
#include "supervision/core_supervision.h"

#include <signal.h>

#include <algorithm>

std::shared_ptr<ChildProcess> CoreSupervision::launch(const ChildOptions& options,
                                                      ChildProcess::ExitHandler onExit, std::string* error,
                                                      bool* quitting) {
    const std::lock_guard lock(lifecycle_);
    *quitting = stopping_;
    if (stopping_) return nullptr;
    std::shared_ptr<ChildProcess> task = ChildProcess::launch(options, std::move(onExit), error);
    // A failed launch leaves the earlier record untouched. It returns null just as a refusal does,
    // but with *quitting false.
    if (task) recordOwned(task);
    return task;
}

void CoreSupervision::adopt(const std::shared_ptr<ChildProcess>& task) {
    const std::lock_guard lock(lifecycle_);
    recordOwned(task);
}

void CoreSupervision::recordOwned(const std::shared_ptr<ChildProcess>& task) {
    task_.set(task);
    pid_ = task ? task->pid() : 0;
    ownership_ = CoreOwnership::owned;
}

void CoreSupervision::useRunning() {
    pid_ = 0;
    task_.set(nullptr);
    ownership_ = CoreOwnership::external;
}

void CoreSupervision::forget() {
    // task_ stays set: stop and answersAgainWithin ignore it once ownership is none, while ended
    // can still match that child's exit.
    ownership_ = CoreOwnership::none;
    pid_ = 0;
}

bool CoreSupervision::beginQuit(bool* ownsRunningCore) {
    const std::lock_guard lock(lifecycle_);
    const std::shared_ptr<ChildProcess> task = task_.get();
    if (ownsRunningCore) *ownsRunningCore = ownership_ == CoreOwnership::owned && task && task->isRunning();
    return !stopping_.exchange(true);
}

CoreSupervision::End CoreSupervision::ended(const std::shared_ptr<ChildProcess>& task) {
    if (!task || task != task_.get()) return End::notCurrent;
    task_.set(nullptr);
    // ownership_ stays owned after an expected end; a further stop still does nothing, because
    // task_ is now null.
    if (task->pid() == expectedExitPid_) return End::expected;
    if (!stopping_) ownership_ = CoreOwnership::none;
    return End::unexpected;
}

void CoreSupervision::stop(std::chrono::seconds grace, const Log& log) {
    const std::shared_ptr<ChildProcess> task = task_.get();
    const int32_t pid = pid_;
    // pid_ and task_ are read separately, so they are compared: an id and a task from two
    // different starts signal nothing.
    if (ownership_ != CoreOwnership::owned || !task || !task->isRunning() || pid < 1 || pid != task->pid())
        return;
    log(QStringLiteral("stopping Pelmora Core (owned, process %1)").arg(pid));
    // Set before the signal, since the exit may be reported on another thread at once and ended
    // would then call it unexpected.
    expectedExitPid_ = pid;
    // The signal goes through the child's handle, which never signals an id it has already reaped.
    task->signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Looks again at least every 0.1 s, and at once when the child has ended: a core that exits at once
    // costs no more than its own exit.
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = task->waitForExitUntil(
            std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), deadline));
    }
    if (!ended && task->isRunning()) {
        log(QStringLiteral("Pelmora Core did not stop within %1s; ending it").arg(grace.count()));
        task->signal(SIGKILL);
        task->waitUntilExit();
    }
    log(QStringLiteral("Pelmora Core stopped"));
}

bool CoreSupervision::answersAgainWithin(std::chrono::milliseconds patience,
                                         std::chrono::milliseconds interval,
                                         const std::function<bool()>& answers) const {
    const std::shared_ptr<ChildProcess> task = task_.get();
    if (ownership_ != CoreOwnership::owned || !task || !task->isRunning()) return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // This wait is also the pause between questions, so the first question comes after it.
        // With a patience of 300 ms and an interval of 500 ms it lasts 300 ms and answers is asked
        // once; with a patience of 0 it is not asked at all.
        if (task->waitForExitUntil(std::min(std::chrono::steady_clock::now() + interval, deadline)))
            return false;
        if (answers()) return true;
    }
    return false;
}
