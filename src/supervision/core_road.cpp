#include "supervision/core_road.h"

#include <algorithm>
#include <chrono>

#include "common/session_key_file.h"
#include "platform/wake_up.h"
#include "service/answers.h"
#include "service/session_folder.h"
#include "supervision/settings.h"
#include "ui/machine_words.h"

namespace {

const QString kDidNotFinish = QStringLiteral("Pelmora did not finish starting.");

constexpr auto kProbeInterval = std::chrono::milliseconds(500);

// A core of our own that still runs may only be slow: it gets a few more probes before it is judged,
// for 5 s, or less when PELMORA_REOPEN_PATIENCE_MS asks for it (0 for none; for tests of a frozen core).
std::chrono::milliseconds ownedCorePatience() {
    return std::chrono::milliseconds(PLIntegerFromEnvironment("PELMORA_REOPEN_PATIENCE_MS", 5000, 0, 5000));
}

}  // namespace

void CoreRoad::adoptSettings(const RunnerSettings& settings) {
    link_->setPort(settings.port);
    settings_.set(settings);
}

int32_t CoreRoad::runLauncher(const QString& mode, QString* output, QString* error, bool* outputCut) {
    return PLRunRunner(*launcher_, runnerPath_, mode, output, error, outputCut);
}

bool CoreRoad::prepare() {
    SettingsFailure failure;
    const std::optional<RunnerSettings> taken = PLTakeSettings(*launcher_, runnerPath_, &failure);
    if (!taken) {
        if (failure.title.isNull()) {
            host_.failWithStatus(failure.status, failure.runnerError);
        } else {
            host_.failWithStatus(failure.status, failure.title, failure.message);
        }
        return false;
    }
    adoptSettings(*taken);
    host_.settingsTaken(*taken);
    return true;
}

HealthResult CoreRoad::health() {
    int64_t status = 0;
    std::optional<LoopbackError> error;
    const std::optional<QJsonObject> answer = link_->getJSON(QStringLiteral("/health"), &status, &error);
    if (error) return error->code == kCannotConnectToHost ? HealthAbsent : HealthOther;
    return status == 200 && answer && PLIsOwnHealth(*answer, settings_.get().version) ? HealthReady
                                                                                      : HealthOther;
}

void CoreRoad::useRunningCore() {
    core_.useRunning();
    host_.log(QStringLiteral("using a running Pelmora this host did not start; it is left running on quit"));
}

void CoreRoad::begin() {
    host_.runOnWork([this] { walk(); });
}

void CoreRoad::walk() {
    // A restart's hold on the port ends with the start that follows, however it ends: the new core
    // answers or the start fails or a quit stops it.
    const std::unique_ptr<CoreSupervision, void (*)(CoreSupervision*)> holdEnds(
        &core_, [](CoreSupervision* core) { core->releasePort(); });
    // Every start and restart (a reopen's, Try Again, after write access is set up) comes through
    // here; once a quit has begun, none of them begins.
    if (core_.stopping()) {
        host_.log(QStringLiteral("not starting again: Pelmora is quitting"));
        return;
    }
    host_.setState(PREPARING);
    if (!prepare()) return;
    // The first PREPARING line came before the settings named the log file.
    host_.log(QStringLiteral("state=PREPARING ownership=none"));
    // What a core that starts now reads; one stored later restarts it.
    host_.noteCredentialTaken();
    // An update installed while this host ran leaves it beside a runner that reports another
    // version than at its first start: this host starts and uses no core of that version. A first
    // start takes whatever version the runner reports.
    const QString runnerVersion = settings_.get().version;
    if (!firstRunnerVersion_) firstRunnerVersion_ = runnerVersion;
    if (runnerVersion != *firstRunnerVersion_) {
        const QString& ownVersion = *firstRunnerVersion_;
        host_.log(QStringLiteral("the runner reports version %1; this is Pelmora %2")
                      .arg(runnerVersion, ownVersion));
        host_.failWithStatus(
            78, QStringLiteral("Pelmora has been updated."),
            QStringLiteral("Pelmora %1 is installed, but this Pelmora is %2 and works only with a core of "
                           "its own version. Quit Pelmora and open it again.\n\nPelmora %1 "
                           "がインストールされていますが、この Pelmora は %2 です。Pelmora "
                           "を終了してから、もう一度開いてください。")
                .arg(runnerVersion, ownVersion));
        return;
    }
    switch (health()) {
        case HealthOther: {
            const QString port = QString::number(link_->port());
            host_.failWithStatus(
                69, QStringLiteral("Pelmora cannot start."),
                PLMachineWords(
                    QStringLiteral("Another application is using port %1 on this Mac. Quit that application, "
                                   "then open Pelmora again.\n\n別のアプリケーションがポート %1 "
                                   "を使用しています。そのアプリケーションを終了してから、もう一度 Pelmora "
                                   "を開いてください。")
                        .arg(port)));
            return;
        }
        case HealthAbsent:
            startCore();
            return;
        case HealthReady:
            adoptIfProven();
            return;
    }
}

void CoreRoad::refuseUnprovenCore(const QString& reason) {
    const QString portText = QString::number(link_->port());
    host_.log(QStringLiteral("not using the program on port %1: %2").arg(portText, reason));
    host_.failWithStatus(
        69, QStringLiteral("Pelmora cannot start."),
        PLMachineWords(
            QStringLiteral("Something on port %1 answers like Pelmora but could not prove it is yours. It "
                           "may belong to another user of this Mac. It was left running. Quit it, then "
                           "open Pelmora again.\n\nポート %1 で Pelmora "
                           "のように応答するものがありますが、あなたのものであることを確認できませんでした。"
                           "このMacの別のユーザーのものかもしれません。停止していません。終了してから、"
                           "もう一度 Pelmora を開いてください。")
                .arg(portText)));
}

void CoreRoad::startCore() {
    host_.setState(STARTING_CORE);
    ChildOptions childOptions;
    childOptions.executable = runnerPath_.toStdString();
    childOptions.environment = PLRunnerEnvironment(QStringLiteral("core"));
    // The readiness wait ends early when the core's key file appears (the core writes it once it
    // listens) or the core ends.
    QString noFolder;
    const std::optional<QString> sessionFolder = PLSessionFolderPath(&noFolder);
    const auto news = std::make_shared<WakeUp>(sessionFolder ? sessionFolder->toStdString() + '/' +
                                                                   PLSessionKeyFileName(link_->port())
                                                             : std::string());
    // The watch exists before the launch, so no exit can slip past it; it only hands the exit to work.
    // The news is held weakly: it ends with this start-up, not with the core.
    auto onExit = [this, weak = host_.weakHost(),
                   wakeNews = std::weak_ptr<WakeUp>(news)](const std::shared_ptr<ChildProcess>& task) {
        if (const std::shared_ptr<WakeUp> news = wakeNews.lock()) news->wake();
        // The road is the host's own: while the host exists, so does the road.
        if (const std::shared_ptr<RoadHost> host = weak.lock())
            host->runOnWork([this, task] { coreEnded(task); });
    };
    std::string launchError;
    bool quitting = false;
    // Launched on work, whose thread lasts as long as the host: the runner asks to be sent SIGTERM when
    // the thread that started it ends, so the core ends with the host and not before.
    const std::shared_ptr<ChildProcess> task =
        core_.launch(*launcher_, childOptions, onExit, &launchError, &quitting);
    if (quitting) {
        host_.log(QStringLiteral("not starting Pelmora Core: Pelmora is quitting"));
        return;
    }
    if (!task) {
        host_.failWithStatus(70, kDidNotFinish, QStringLiteral("Pelmora Core could not be started."));
        return;
    }
    host_.log(QStringLiteral("started Pelmora Core (process %1)").arg(task->pid()));
    host_.setState(CHECKING);

    const int64_t timeout = PLSecondsFromEnvironment("PELMORA_START_TIMEOUT", 60, 600);
    if (readinessWait(task, *news, timeout)) {
        QString reason;
        if (const std::optional<SecretText> code = link_->requestCode(&reason)) {
            host_.coreIsReadyWithCode(*code);
            return;
        }
        host_.log(QStringLiteral("Pelmora Core could not be verified: %1").arg(reason));
        stopCore();
        host_.failWithStatus(
            70, kDidNotFinish,
            QStringLiteral("Pelmora Core could not be verified. Details are in the Pelmora log.\n\n"
                           "Pelmora Core を確認できませんでした。"));
        return;
    }

    if (task->isRunning()) {
        host_.log(QStringLiteral("Pelmora Core did not answer as Pelmora within %1s").arg(timeout));
        stopCore();
    }
    if (health() != HealthReady) {
        host_.failWithStatus(
            70, kDidNotFinish,
            QStringLiteral("Pelmora Core did not answer in time. Details are in the Pelmora log.\n\n"
                           "Pelmora の起動を完了できませんでした。"));
        return;
    }
    // Something that is not our child took the port meanwhile; it is used only once it proves itself.
    adoptIfProven();
}

void CoreRoad::adoptIfProven() {
    QString reason;
    if (const std::optional<SecretText> code = link_->requestCode(&reason)) {
        useRunningCore();
        host_.coreIsReadyWithCode(*code);
    } else {
        refuseUnprovenCore(reason);
    }
}

bool CoreRoad::readinessWait(const std::shared_ptr<ChildProcess>& task, WakeUp& news,
                             int64_t timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The first probe comes at once, the next ones at most 0.5 s apart, or sooner when there is news.
    while (std::chrono::steady_clock::now() < deadline) {
        if (health() == HealthReady) return true;
        if (!task->isRunning()) return false;
        news.waitUntil(std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(500), deadline));
    }
    return false;
}

void CoreRoad::coreEnded(const std::shared_ptr<ChildProcess>& task) {
    const CoreSupervision::End end = core_.ended(task);
    if (end != CoreSupervision::End::unexpected) return;
    host_.log(QStringLiteral("Pelmora Core exited (%1)").arg(task->terminationStatus()));
    if (core_.stopping()) return;
    host_.failWithStatus(
        71, QStringLiteral("Pelmora Core stopped unexpectedly."),
        QStringLiteral("Details are in the Pelmora log.\n\nPelmora Core が予期せず停止しました。"));
}

void CoreRoad::stopCore() {
    core_.stop(std::chrono::seconds(PLSecondsFromEnvironment("PELMORA_STOP_GRACE", 10, 60)),
               [this](const QString& line) { host_.log(line); });
}

void CoreRoad::restartCore(const QString& because) {
    // Held from before the old core stops until the start that follows ends: between the two cores,
    // another account's program could otherwise take the port, and the origin with it.
    std::string reason;
    if (!core_.holdPort(link_->port(), &reason))
        host_.log(QStringLiteral("the port is not held across the restart: %1")
                      .arg(QString::fromStdString(reason)));
    stopCore();
    if (!because.isEmpty()) host_.log(because);
    core_.forget();
    begin();
}

bool CoreRoad::keepsCoreOnReopen() {
    const auto answers = [this] { return health() == HealthReady; };
    const CoreSupervision::Liveness liveness =
        answers() ? CoreSupervision::Liveness::answers
                  : core_.livenessWithin(ownedCorePatience(), kProbeInterval, link_->port(), answers);
    if (liveness == CoreSupervision::Liveness::frozen) {
        // A core of our own that runs but takes no connection is stopped, never left behind: it would
        // hold the port against the new start and outlive the host.
        restartCore(QStringLiteral("Pelmora Core no longer answers; starting again"));
        return false;
    }
    // One that takes connections is only busy, as under another account's flood of them: stopping it
    // would hand the port to whoever takes it first.
    if (liveness == CoreSupervision::Liveness::slow)
        host_.log(QStringLiteral("Pelmora Core takes connections but is slow to answer; keeping it"));
    return true;
}
