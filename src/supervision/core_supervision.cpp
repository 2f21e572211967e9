#include "supervision/core_supervision.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/private_file.h"
#include "common/tcp_sockets.h"

namespace {

// Connections to the core, opened one an interval, that tell whether it took any of them: the kernel
// accepts a connection into the listen queue on its own, also for a core that is stopped, but only a
// core that runs takes it from there, and only then does its end belong to a file.
class AcceptWatch {
  public:
    explicit AcceptWatch(long port) : port_(port) {}
    ~AcceptWatch() {
        for (const int connection : connections_) ::close(connection);
    }
    AcceptWatch(const AcceptWatch&) = delete;
    AcceptWatch& operator=(const AcceptWatch&) = delete;

    void open() {
        const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connection < 0) return;
        const sockaddr_in core = loopbackAddress(port_);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&core), sizeof(core)) != 0 &&
            errno != EINPROGRESS) {
            ::close(connection);
            return;
        }
        connections_.push_back(connection);
    }

    bool taken() const {
        const sockaddr_in core = loopbackAddress(port_);
        return std::ranges::any_of(connections_, [&core](int connection) {
            sockaddr_in own{};
            socklen_t size = sizeof(own);
            if (::getsockname(connection, reinterpret_cast<sockaddr*>(&own), &size) != 0) return false;
            const std::optional<TcpSocketRecord> coresEnd = tcpSocketRecord(core, own);
            return coresEnd && coresEnd->inode != 0;
        });
    }

  private:
    long port_;
    std::vector<int> connections_;
};

}  // namespace

CoreSupervision::~CoreSupervision() {
    releasePort();
}

std::shared_ptr<ChildProcess> CoreSupervision::launch(ProgramLauncher& launcher, const ChildOptions& options,
                                                      ChildProcess::ExitHandler onExit, std::string* error,
                                                      bool* quitting) {
    const std::lock_guard lock(lifecycle_);
    *quitting = stopping_;
    if (stopping_) return nullptr;
    std::shared_ptr<ChildProcess> task = launcher.launch(options, std::move(onExit), error);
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

CoreSupervision::Liveness CoreSupervision::livenessWithin(std::chrono::milliseconds patience,
                                                          std::chrono::milliseconds interval, long port,
                                                          const std::function<bool()>& answers) const {
    const std::shared_ptr<ChildProcess> task = task_.get();
    if (ownership_ != CoreOwnership::owned || !task || !task->isRunning()) return Liveness::frozen;
    // A request that times out says only that the core is slow; a core that takes no connection at all
    // within the patience is frozen. Looked at as often as the probes, since a taken connection that
    // sends nothing is closed by the core within seconds.
    AcceptWatch watch(port);
    bool taken = false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!taken) watch.open();
        if (task->waitForExitUntil(std::min(std::chrono::steady_clock::now() + interval, deadline)))
            return Liveness::frozen;
        if (answers()) return Liveness::answers;
        taken = taken || watch.taken();
    }
    return taken ? Liveness::slow : Liveness::frozen;
}

bool CoreSupervision::holdPort(long port, std::string* reason) {
    const std::lock_guard lock(lifecycle_);
    if (portHold_ >= 0) return true;
#ifdef __linux__
    // Without SO_REUSEADDR: with it, a socket of another account could still bind beside this one.
    const int hold = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const sockaddr_in address = loopbackAddress(port);
    if (hold < 0 || ::setsockopt(hold, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0 ||
        ::bind(hold, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        *reason = describeError(errno);
        if (hold >= 0) ::close(hold);
        return false;
    }
    portHold_ = hold;
    return true;
#else
    // Elsewhere sharing a port is not limited to one account, so a hold would let others in.
    static_cast<void>(port);
    *reason = "this system cannot keep a port for one account";
    return false;
#endif
}

void CoreSupervision::releasePort() {
    const std::lock_guard lock(lifecycle_);
    if (portHold_ >= 0) ::close(portHold_);
    portHold_ = -1;
}
