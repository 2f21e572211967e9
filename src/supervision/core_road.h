#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/wipe_secret.h"
#include "platform/locked.h"
#include "service/core_link.h"
#include "supervision/core_supervision.h"
#include "supervision/runner.h"
#include "ui/host_state.h"

class WakeUp;

// What one /health probe found on the port.
enum HealthResult { HealthReady = 0, HealthAbsent = 1, HealthOther = 2 };

// What the road needs of the host it walks for: its queue, its state and its log, and the two ends of
// the road, a failure or a core that proved itself and gave a code.
class RoadHost {
  public:
    virtual ~RoadHost() = default;
    // For a handler on another thread, which may run after the host has ended.
    virtual std::weak_ptr<RoadHost> weakHost() = 0;
    // Runs step on work while the host exists.
    virtual void runOnWork(std::function<void()> step) = 0;
    virtual void setState(HostState newState) = 0;
    virtual void log(const QString& message) = 0;
    // The runner's settings were taken: the log they name says first what it must.
    virtual void settingsTaken(const RunnerSettings& settings) = 0;
    // The credential that a core about to start will read is taken.
    virtual void noteCredentialTaken() = 0;
    virtual void failWithStatus(int32_t status, const QString& title, const QString& message) = 0;
    virtual void failWithStatus(int32_t status, const QString& launcherMessage) = 0;
    virtual void coreIsReadyWithCode(const SecretText& code) = 0;
};

// The start-up road: the runner's settings, the probe of the port, adopting, refusing or starting a
// core, the readiness wait, the watch on the owned core's exit, its stop and restart, and the judgement
// of a core at a reopen. It owns the core's supervision, the launcher and the link to the core; its steps run
// on work, and the host hears of each through RoadHost.
class CoreRoad {
  public:
    // The road starts the runner and the core through launcher and talks to the core through link.
    CoreRoad(QString runnerPath, std::shared_ptr<ProgramLauncher> launcher, std::shared_ptr<CoreLink> link,
             RoadHost& host)
        : runnerPath_(std::move(runnerPath)),
          host_(host),
          launcher_(std::move(launcher)),
          link_(std::move(link)) {}

    CoreSupervision& core() { return core_; }
    const CoreSupervision& core() const { return core_; }
    CoreLink& loopback() { return *link_; }
    const CoreLink& loopback() const { return *link_; }
    // The runner's settings as last taken; the port also goes to the link.
    RunnerSettings settings() const { return settings_.get(); }
    void adoptSettings(const RunnerSettings& settings);

    // outputCut, when given, tells whether the settings went past what the host reads of them.
    int32_t runLauncher(const QString& mode, QString* output, QString* error, bool* outputCut = nullptr);
    bool prepare();
    HealthResult health();
    // Posts the whole road to work.
    void begin();
    void startCore();
    void stopCore();
    // Stops an owned core and starts over, so that a new core takes what changed; because, when given,
    // is logged once the old core is gone.
    void restartCore(const QString& because = {});
    // At a reopen while a core should run: whether it is kept, because it answers or is only slow. A
    // frozen core of our own is stopped and the road begins again.
    bool keepsCoreOnReopen();

  private:
    void walk();
    void useRunningCore();
    void refuseUnprovenCore(const QString& reason);
    // A core that this host did not start is adopted once the handshake proves it, and refused otherwise.
    void adoptIfProven();
    bool readinessWait(const std::shared_ptr<ChildProcess>& task, WakeUp& news, int64_t timeoutSeconds);
    void coreEnded(const std::shared_ptr<ChildProcess>& task);

    const QString runnerPath_;
    RoadHost& host_;
    CoreSupervision core_;
    const std::shared_ptr<ProgramLauncher> launcher_;
    const std::shared_ptr<CoreLink> link_;
    Locked<RunnerSettings> settings_;
    // The version that the runner reported at this host's first start that got that far; work only.
    std::optional<QString> firstRunnerVersion_;
};
