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
    childOptions.executable = setup_.runnerPath.toStdString();
    childOptions.environment = PLRunnerEnvironment(QStringLiteral("core"));
    // The readiness wait ends early when the core's key file appears (the core writes it once it
    // listens) or the core ends.
    QString noFolder;
    const std::optional<QString> sessionFolder = PLSessionFolderPath(&noFolder);
    const auto news = std::make_shared<WakeUp>(sessionFolder ? sessionFolder->toStdString() + '/' +
                                                                   PLSessionKeyFileName(loopback_.port())
                                                             : std::string());
    // The watch exists before the launch, so no exit can slip past it; it only hands the exit to work.
    // The news is held weakly: the watch ends with this start-up, not with the core (closing it waits
    // for the kernel, which a quit should not).
    auto onExit = [weak = weak_from_this(),
                   wakeNews = std::weak_ptr<WakeUp>(news)](const std::shared_ptr<ChildProcess>& task) {
        if (const std::shared_ptr<WakeUp> news = wakeNews.lock()) news->wake();
        if (const std::shared_ptr<PLHost> host = weak.lock())
            host->onWork([task](PLHost& self) { self.coreEnded(task); });
    };
    std::string launchError;
    bool quitting = false;
    // Launched on work, whose thread lasts as long as the host: the runner asks to be sent SIGTERM when
    // the thread that started it ends, so the core ends with the host and not before.
    const std::shared_ptr<ChildProcess> task = core_.launch(childOptions, onExit, &launchError, &quitting);
    if (quitting) {
        log(QStringLiteral("not starting Pelmora Core: Pelmora is quitting"));
        return;
    }
    if (!task) {
        failWithStatus(70, kDidNotFinish, QStringLiteral("Pelmora Core could not be started."));
        return;
    }
    log(QStringLiteral("started Pelmora Core (process %1)").arg(task->pid()));
    setState(CHECKING);

    const int64_t timeout = PLSecondsFromEnvironment("PELMORA_START_TIMEOUT", 60, 600);
    if (readinessWait(task, *news, timeout)) {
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

bool PLHost::readinessWait(const std::shared_ptr<ChildProcess>& task, WakeUp& news, int64_t timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The first probe comes at once, the next ones at most 0.5 s apart, or sooner when there is news.
    while (std::chrono::steady_clock::now() < deadline) {
        if (health() == HealthReady) return true;
        if (!task->isRunning()) return false;
        news.waitUntil(std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(500), deadline));
    }
    return false;
}

void PLHost::coreEnded(const std::shared_ptr<ChildProcess>& task) {
    const CoreSupervision::End end = core_.ended(task);
    if (end != CoreSupervision::End::unexpected) return;
    log(QStringLiteral("Pelmora Core exited (%1)").arg(task->terminationStatus()));
    if (core_.stopping()) return;
    failWithStatus(
        71, QStringLiteral("Pelmora Core stopped unexpectedly."),
        QStringLiteral("Details are in the Pelmora log.\n\nPelmora Core が予期せず停止しました。"));
}

void PLHost::stopCore() {
    core_.stop(std::chrono::seconds(PLSecondsFromEnvironment("PELMORA_STOP_GRACE", 10, 60)),
               [this](const QString& line) { log(line); });
}

void PLHost::restartCore(const QString& because) {
    // Held from before the old core stops until the start that follows ends: between the two cores,
    // another account's program could otherwise take the port, and the origin with it.
    std::string reason;
    if (!core_.holdPort(loopback_.port(), &reason))
        log(QStringLiteral("the port is not held across the restart: %1")
                .arg(QString::fromStdString(reason)));
    stopCore();
    if (!because.isEmpty()) log(because);
    core_.forget();
    begin();
}
