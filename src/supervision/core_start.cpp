#include <algorithm>
#include <chrono>

#include "common/session_key_file.h"
#include "host/host.h"
#include "platform/wake_up.h"
#include "service/session_folder.h"
#include "supervision/settings.h"

namespace {

const QString kDidNotFinish = QStringLiteral("Pelmora did not finish starting.");

}  // namespace

void PLHost::startCore() {
    setState(STARTING_CORE);
    ChildOptions childOptions;
    childOptions.executable = runnerPath.toStdString();
    childOptions.environment = environmentForMode(QStringLiteral("core"));
    // The readiness wait ends early when the core's key file appears (the core writes it once it
    // listens) or the core ends.
    QString noFolder;
    const std::optional<QString> sessionFolder = PLSessionFolderPath(&noFolder);
    const auto news = std::make_shared<WakeUp>(
        sessionFolder ? sessionFolder->toStdString() + '/' + PLSessionKeyFileName(port) : std::string());
    // The watch exists before the launch, so no exit can slip past it; it only hands the exit to work.
    std::weak_ptr<PLHost> weak = weak_from_this();
    // Held weakly: the watch ends with this start-up, not with the core (closing it waits for the
    // kernel, which a quit should not).
    auto onExit = [weak, wakeNews = std::weak_ptr<WakeUp>(news)](const std::shared_ptr<ChildProcess>& task) {
        if (const std::shared_ptr<WakeUp> news = wakeNews.lock()) news->wake();
        auto host = weak.lock();
        if (!host) return;
        host->work->async([weak, task] {
            if (auto host = weak.lock()) host->coreEnded(task);
        });
    };
    std::string launchError;
    std::shared_ptr<ChildProcess> task;
    {
        // The core is ours from the moment it is spawned: a quit cannot fall between the two.
        const std::lock_guard lock(lifecycle_);
        if (stopping) {
            log(QStringLiteral("not starting Pelmora Core: Pelmora is quitting"));
            return;
        }
        // Launched on work, whose thread lasts as long as the host: the runner asks to be sent SIGTERM
        // when the thread that started it ends, so the core ends with the host and not before.
        task = ChildProcess::launch(childOptions, onExit, &launchError);
        if (task) {
            coreTask.set(task);
            corePid = task->pid();
            ownership = CoreOwnership::owned;
        }
    }
    if (!task) {
        failWithStatus(70, kDidNotFinish, QStringLiteral("Pelmora Core could not be started."));
        return;
    }
    log(QStringLiteral("started Pelmora Core (process %1)").arg(corePid.load()));
    setState(CHECKING);

    const int64_t timeout = PLSecondsFromEnvironment("PELMORA_START_TIMEOUT", 60, 600);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    bool ready = false;
    // The first probe comes at once, the next ones at most 0.5 s apart, or sooner when there is news.
    while (std::chrono::steady_clock::now() < deadline) {
        if (health() == HealthReady) {
            ready = true;
            break;
        }
        if (!task->isRunning()) break;
        news->waitUntil(
            std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(500), deadline));
    }

    if (ready) {
        QString reason;
        if (const std::optional<QString> code = requestCode(&reason)) {
            coreIsReadyWithCode(*code);
            return;
        }
        log(QStringLiteral("Pelmora Core could not be verified: %1").arg(reason));
        stopCore();
        failWithStatus(
            70, kDidNotFinish,
            QStringLiteral("Pelmora Core could not be verified. Details are in the Pelmora log.\n\n"
                           "Pelmora Core を確認できませんでした。"));
        return;
    }

    if (task->isRunning()) {
        log(QStringLiteral("Pelmora Core did not answer as Pelmora within %1s").arg(timeout));
        stopCore();
    }
    if (health() != HealthReady) {
        failWithStatus(
            70, kDidNotFinish,
            QStringLiteral("Pelmora Core did not answer in time. Details are in the Pelmora log.\n\n"
                           "Pelmora の起動を完了できませんでした。"));
        return;
    }
    // Something that is not our child took the port meanwhile; it is used only once it proves itself.
    QString reason;
    if (const std::optional<QString> code = requestCode(&reason)) {
        useRunningCore();
        coreIsReadyWithCode(*code);
    } else {
        refuseUnprovenCore(reason);
    }
}

void PLHost::coreEnded(const std::shared_ptr<ChildProcess>& task) {
    if (!task || task != coreTask.get()) return;
    if (task->pid() == expectedExitPid) {
        coreTask.set(nullptr);
        return;
    }
    log(QStringLiteral("Pelmora Core exited (%1)").arg(task->terminationStatus()));
    coreTask.set(nullptr);
    if (stopping) return;
    ownership = CoreOwnership::none;
    failWithStatus(
        71, QStringLiteral("Pelmora Core stopped unexpectedly."),
        QStringLiteral("Details are in the Pelmora log.\n\nPelmora Core が予期せず停止しました。"));
}
