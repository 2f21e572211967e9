#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// What a child is started with. Children always start in "/", with default signal handling and an
// empty signal mask, in a process group of their own (a Ctrl-C in the host's terminal is the host's
// to handle, not the core's).
struct ChildOptions {
    enum class Stream { null, pipe };
    std::string executable;
    bool searchPath = false;               // find executable in PATH, as a shell would
    std::vector<std::string> arguments;    // without the program name
    std::vector<std::string> environment;  // "KEY=value" entries, byte for byte
    bool inheritEnvironment = false;       // this process's own environment instead, unchanged
    Stream input = Stream::null;
    Stream output = Stream::null;
    Stream error = Stream::null;
    // At most this many bytes of each piped output are kept: a child that floods them cannot fill the
    // host's memory. The rest is read and dropped, and the child says so (outputCut, errorCut).
    size_t outputLimit = size_t{1} << 20;
};

// A child process on posix_spawn. A waiter thread reaps the child and then calls the exit handler;
// the process id is never signalled once it has been reaped, so a reused id is never hit.
class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
  public:
    using ExitHandler = std::function<void(const std::shared_ptr<ChildProcess>&)>;

    // Returns the running child, or none with the system's description of why it did not start.
    // The exit handler (optional) runs on a system thread once the child has ended and been reaped.
    static std::shared_ptr<ChildProcess> launch(const ChildOptions& options, ExitHandler onExit,
                                                std::string* launchError);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // Sends sig to the child alone; false when it has already been reaped.
    bool signal(int sig);
    // Blocks until the child has ended; its exit code, or the signal's number when a signal ended it.
    int waitUntilExit();
    // Blocks until the child has ended or the deadline has passed; whether it has ended.
    bool waitForExitUntil(std::chrono::steady_clock::time_point deadline);
    int terminationStatus() const;

    // Writes input to the standard input pipe and closes it, while reading the output and error pipes
    // to their ends, all at once, so that a child that writes before it reads can never stall. False
    // when the child closed its input before taking all of it; the outputs are read either way. A
    // write to a closed pipe raises no SIGPIPE for the process.
    bool exchange(std::span<const char> input, std::string* output, std::string* error);
    // exchange() with no input: a standard input pipe is closed at once.
    void readOutputs(std::string* output, std::string* error) { exchange({}, output, error); }
    // Whether exchange() dropped the end of the standard output, or of the error, past outputLimit.
    bool outputCut() const { return cut_[0]; }
    bool errorCut() const { return cut_[1]; }

  private:
    ChildProcess() = default;
    void watch(ExitHandler onExit);

    pid_t pid_ = 0;
    int inputFd_ = -1;
    int outputFd_ = -1;
    int errorFd_ = -1;
    size_t outputLimit_ = 0;
    std::array<bool, 2> cut_{false, false};
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool reaped_ = false;
    int status_ = 0;
};

// What starts a program: the system, or a test's stand-in that looks at what it was asked. The road
// starts the runner and the core through one.
class ProgramLauncher {
  public:
    virtual ~ProgramLauncher() = default;
    // As ChildProcess::launch.
    virtual std::shared_ptr<ChildProcess> launch(const ChildOptions& options,
                                                 ChildProcess::ExitHandler onExit,
                                                 std::string* launchError) = 0;
};

// posix_spawn, through ChildProcess::launch.
class SystemLauncher final : public ProgramLauncher {
  public:
    std::shared_ptr<ChildProcess> launch(const ChildOptions& options, ChildProcess::ExitHandler onExit,
                                         std::string* launchError) override {
        return ChildProcess::launch(options, std::move(onExit), launchError);
    }
};
