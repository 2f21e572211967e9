/*
 * Starts children with posix_spawn, feeds and drains their pipes, and reaps them. launch()
 * collects the stream, signal and group settings, spawns, and then starts a detached waiter
 * through watch(). The waiter records the status under mutex_, which signal() and the waiting
 * calls share, and runs the exit handler last. exchange() works on the caller's thread and closes
 * the parent's pipe ends when it is done, so a child's pipes serve one exchange.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/pipe.h"

extern char** environ;

namespace {

// Resetting to -1 makes a second call harmless, which exchange() and the destructor rely on when
// they close the same members.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Ties the two spawn objects to a scope, so that launch() frees them on its failure path as well
// as on success.
struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Connects child descriptor target to the null device or to a new pipe; parentEnd receives our end.
int connectStream(SpawnActions& spawn, ChildOptions::Stream stream, int target, int* parentEnd,
                  int* childEnd) {
    // The null device is opened in the child, so both ends stay -1 here and exchange() later skips
    // this stream.
    if (stream == ChildOptions::Stream::null) {
        return posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    std::array<int, 2> ends{-1, -1};
    // Reported as an errno value, the same form that the posix_spawn functions return, so launch()
    // can keep either in one rc.
    if (!makePipe(ends, /*nonBlocking=*/false)) return errno;
    // A pipe is read at ends[0] and written at ends[1]. For standard input the child takes ends[0]
    // and we keep ends[1]; for output and error it is the other way round.
    const bool childReads = target == STDIN_FILENO;
    *parentEnd = childReads ? ends[1] : ends[0];
    *childEnd = childReads ? ends[0] : ends[1];
    return posix_spawn_file_actions_adddup2(&spawn.actions, *childEnd, target);
}

// An exit code of 3 gives 3 and a death by SIGKILL gives 9, the same number as an exit code of 9.
int statusFromWait(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    return raw;
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::launch(const ChildOptions& options, ExitHandler onExit,
                                                   std::string* launchError) {
    std::shared_ptr<ChildProcess> child(new ChildProcess());
    SpawnActions spawn;
    std::array<int, 3> childEnds{-1, -1, -1};
    // From here on rc keeps the first error: the later steps are skipped, and the cleanup before
    // the return still runs.
    int rc = connectStream(spawn, options.input, STDIN_FILENO, &child->inputFd_, &childEnds[0]);
    if (rc == 0) rc = connectStream(spawn, options.output, STDOUT_FILENO, &child->outputFd_, &childEnds[1]);
    if (rc == 0) rc = connectStream(spawn, options.error, STDERR_FILENO, &child->errorFd_, &childEnds[2]);
    if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&spawn.actions, "/");
#ifdef __linux__
    // The child keeps only 0-2: whatever else this process holds, whether ours or inherited from
    // whoever started the host, stays here.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
#endif

    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Exec resets caught signals by itself but keeps ignored ones ignored, so these are set back
    // to default by name.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&spawn.attributes, &emptyMask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    // Group 0 means a new group whose id is the child's own process id.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&spawn.attributes, 0);
    if (rc == 0) {
        // The attributes set above take effect only when their flags are set here.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#ifdef __APPLE__
        // Only the descriptors that the file actions name reach the child.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        rc = posix_spawnattr_setflags(&spawn.attributes, flags);
    }

    // The arrays borrow the strings inside options, which need to live only until the spawn call
    // returns. The executable, as given, is also the program's argv[0].
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.executable.c_str()));
    for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* const* environment = options.inheritEnvironment ? environ : envp.data();

    if (rc == 0) {
        rc = (options.searchPath ? posix_spawnp : posix_spawn)(&child->pid_, options.executable.c_str(),
                                                               &spawn.actions, &spawn.attributes, argv.data(),
                                                               environment);
    }
    // Our copies of the child's ends must go whether or not the spawn worked: with a write end
    // still open here, reading the outputs would never reach their end.
    for (int& end : childEnds) closeFd(end);
    if (rc != 0) {
        if (launchError) *launchError = std::strerror(rc);
        return nullptr;
    }
    // Set before the waiter starts, because the exit handler gets the child and may already read
    // its outputs.
    child->outputLimit_ = options.outputLimit;
    child->watch(std::move(onExit));
    return child;
}

ChildProcess::~ChildProcess() {
    closeFd(inputFd_);
    closeFd(outputFd_);
    closeFd(errorFd_);
}

void ChildProcess::watch(ExitHandler onExit) {
    // The captured self keeps the object alive until the handler has returned, even when the
    // caller drops its pointer at once. shared_from_this() works here because launch() already
    // holds the child in a shared_ptr.
    std::thread([self = shared_from_this(), onExit = std::move(onExit)] {
        // Wait without reaping first, so that the id stays ours until reaped_ is set under the lock.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(self->pid_), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        {
            std::lock_guard lock(self->mutex_);
            int raw = 0;
            // The child has already ended, so this does not block for long while it holds the
            // lock.
            while (::waitpid(self->pid_, &raw, 0) < 0 && errno == EINTR) {
            }
            self->status_ = statusFromWait(raw);
            self->reaped_ = true;
        }
        self->ended_.notify_all();
        // Called without the lock, so the handler may use terminationStatus() and the other
        // locking calls.
        if (onExit) onExit(self);
    }).detach();
}

bool ChildProcess::isRunning() const {
    std::lock_guard lock(mutex_);
    return !reaped_;
}

bool ChildProcess::signal(int sig) {
    std::lock_guard lock(mutex_);
    // Checked under the lock that the reaping takes: while reaped_ is false the id still belongs
    // to this child, even if it has just ended.
    if (reaped_) return false;
    return ::kill(pid_, sig) == 0;
}

int ChildProcess::waitUntilExit() {
    std::unique_lock lock(mutex_);
    // The predicate covers a child reaped before the call as well as a spurious wakeup.
    ended_.wait(lock, [this] { return reaped_; });
    return status_;
}

bool ChildProcess::waitForExitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return reaped_; });
}

int ChildProcess::terminationStatus() const {
    std::lock_guard lock(mutex_);
    // Still 0 while the child runs, so it means something only after the exit handler or a wait
    // has reported the end.
    return status_;
}

bool ChildProcess::exchange(std::span<const char> input, std::string* output, std::string* error) {
    // Empty input counts as taken from the start, and closing the pipe at once gives a child that
    // reads it an immediate end of file.
    bool inputTaken = input.empty();
    if (input.empty()) closeFd(inputFd_);
    // Our end only: a full pipe must never hold up the reading of the outputs.
    if (inputFd_ >= 0) ::fcntl(inputFd_, F_SETFL, ::fcntl(inputFd_, F_GETFL) | O_NONBLOCK);
    // A child that ends without reading makes the write raise SIGPIPE for this thread: held back here
    // and taken below, so it never reaches the process whatever its disposition.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);

    // poll() skips negative descriptors, so streams without a pipe, and those finished later, need
    // no special case.
    std::array<pollfd, 3> fds{pollfd{inputFd_, POLLOUT, 0}, pollfd{outputFd_, POLLIN, 0},
                              pollfd{errorFd_, POLLIN, 0}};
    std::array<std::string*, 3> sinks{nullptr, output, error};
    std::array<char, 65536> buffer{};
    size_t written = 0;
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event leads to a write, not just POLLOUT: when the child has closed its end, the
        // failing write is what ends this stream.
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            const ssize_t n = ::write(fds[0].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            const bool retry = n < 0 && (errno == EINTR || errno == EAGAIN);
            // Finished when everything is written or on a real error; EINTR and EAGAIN wait for
            // the next poll. Closing here, before the outputs have ended, matters for a child that
            // reads to end of file before it exits.
            if (written == input.size() || (n <= 0 && !retry)) {
                inputTaken = written == input.size();
                closeFd(inputFd_);
                fds[0].fd = -1;
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                // Only the poll entry is retired at end of file or on an error; the descriptor
                // itself is closed after the loop.
                fds[i].fd = -1;
                continue;
            }
            // An output nobody asked for is still read, then dropped, so that the child does not
            // block on a full pipe.
            if (!sinks[i]) continue;
            // With a limit of 1048576 and 1000000 bytes already kept, a read of 65536 finds room
            // for 48576: those are appended and the cut is noted. The inner min keeps the
            // subtraction from wrapping when the caller's string is already longer than the limit.
            const size_t room = outputLimit_ - std::min(outputLimit_, sinks[i]->size());
            if (static_cast<size_t>(n) > room) cut_[i - 1] = true;
            sinks[i]->append(buffer.data(), std::min(static_cast<size_t>(n), room));
        }
    }
    closeFd(inputFd_);
    closeFd(outputFd_);
    closeFd(errorFd_);

    const timespec noWait{0, 0};
    // Has to come before the mask is restored, since a SIGPIPE still pending would be delivered as
    // soon as it is unblocked. The zero timeout makes this return at once when none is pending.
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return inputTaken;
}
