#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/child_process.h"
#include "platform/locked.h"
#include "ui/host_state.h"

// The core on the port as this host knows it: the child it started (owned), one it found running
// (external) or none, and the rule that starting and quitting never cross. Any thread may call it.
// Only an owned core is ever signalled, and only through its child's handle.
class CoreSupervision {
  public:
    using Log = std::function<void(const QString&)>;

    CoreSupervision() = default;
    ~CoreSupervision();
    CoreSupervision(const CoreSupervision&) = delete;
    CoreSupervision& operator=(const CoreSupervision&) = delete;

    CoreOwnership ownership() const { return ownership_; }
    // The owned core's process id; 0 otherwise.
    int32_t pid() const { return pid_; }
    std::shared_ptr<ChildProcess> task() const { return task_.get(); }
    // A quit has begun: nothing starts from now on.
    bool stopping() const { return stopping_; }

    // Spawns the core as this host's own through launcher, recorded before a quit can look: a quit
    // either finds it as owned or came first, and then nothing is spawned and *quitting is set.
    std::shared_ptr<ChildProcess> launch(ProgramLauncher& launcher, const ChildOptions& options,
                                         ChildProcess::ExitHandler onExit, std::string* error,
                                         bool* quitting);
    // Records task as the owned core.
    void adopt(const std::shared_ptr<ChildProcess>& task);
    // The core on the port is one this host did not start; it is left running on quit.
    void useRunning();
    // No core is known, before a start over.
    void forget();
    // Begins a quit; false when one had begun already. *ownsRunningCore: whether an owned core runs.
    bool beginQuit(bool* ownsRunningCore);

    enum class End { notCurrent, expected, unexpected };
    // What the end of task means: another start's core, one this host stopped, or an unexpected end
    // (the core is then no longer owned, unless a quit has begun).
    End ended(const std::shared_ptr<ChildProcess>& task);

    // Stops the owned core that runs: SIGTERM, then SIGKILL once the grace period has passed. Nothing
    // for any other core.
    void stop(std::chrono::seconds grace, const Log& log);
    // Whether the owned core, still running, answers within patience; answers is asked at most every
    // interval, and an exit ends the wait at once.
    enum class Liveness { answers, slow, frozen };
    // How the owned core, still running, fares within patience on port: it answers (answers is asked
    // at most every interval), it takes connections but does not answer (slow: busy, as under a flood of
    // connections), or it does neither or exits (frozen, and so is a core that is not owned).
    Liveness livenessWithin(std::chrono::milliseconds patience, std::chrono::milliseconds interval, long port,
                            const std::function<bool()>& answers) const;

    // Holds port while the core restarts: a socket bound to 127.0.0.1:port that never listens, so
    // connections to it are refused as when nothing is there, and that only this account's sockets that
    // share the port as the core's listener does may join. Held until releasePort() or the end of this
    // object; false with the reason when the port cannot be held (it is not free, or is not shared).
    bool holdPort(long port, std::string* reason);
    void releasePort();

  private:
    // Under the lifecycle lock.
    void recordOwned(const std::shared_ptr<ChildProcess>& task);

    mutable std::mutex lifecycle_;
    Locked<std::shared_ptr<ChildProcess>> task_;
    std::atomic<CoreOwnership> ownership_{CoreOwnership::none};
    std::atomic<int32_t> pid_{0};
    std::atomic<int32_t> expectedExitPid_{0};
    std::atomic<bool> stopping_{false};
    // The socket that holds the port; -1 when none does. Under the lifecycle lock.
    int portHold_ = -1;
};
