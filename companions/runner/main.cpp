// The runner: the one program the host asks for settings (mode "prepare") and starts the core with
// (mode "core").
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/posix_paths.h"
#include "settings.h"

namespace {

int fail(const RunnerFailure& failure) {
    static_cast<void>(
        std::fprintf(stderr, "Pelmora: %s\n%s\n", failure.title.c_str(), failure.message.c_str()));
    return failure.status;
}

int prepare(const RunnerSettings& settings) {
    std::printf("host=%s\nport=%ld\nversion=%s\ndata=%s\nlog=%s\ncore_log=%s\n", settings.host.c_str(),
                settings.port, settings.version.c_str(), settings.data.c_str(), settings.log.c_str(),
                settings.coreLog.c_str());
    return std::fflush(stdout) == 0 ? 0 : EX_IOERR;
}

// The host names itself in PELMORA_HOST_PROCESS when it starts the core. Such a core ends with that
// host, however the host ends (a crash, a SIGKILL, the display going away): on Linux the system sends
// SIGTERM when the host's thread that started it ends, and the core stops on SIGTERM as on any stop. A
// core started any other way is left alone. False when the host has already ended, so that there is no
// one to serve: then this process's parent is no longer the process that named itself.
bool endWithTheHost() {
    const char* named = std::getenv("PELMORA_HOST_PROCESS");
    if (named == nullptr) return true;
    const pid_t parent = ::getppid();
    if (std::to_string(parent) != named) return false;
#ifdef __linux__
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return true;
    // The host may have ended before the request was made; then no signal will come for it.
    return ::getppid() == parent;
#else
    return true;
#endif
}

// Becomes the core: the host takes this process's exit as the core's and signals this process id.
int core(const RunnerSettings& settings) {
    const std::string runner = executablePath();
    const std::string folder = runner.substr(0, runner.rfind('/'));
    if (!endWithTheHost()) return EX_UNAVAILABLE;
    // The core ships beside the runner.
    std::string program = folder + "/pelmora-core";
    std::string port = "--port=" + std::to_string(settings.port);
    std::string data = "--data=" + settings.data;
    std::string log = "--log=" + settings.coreLog;
    char* const arguments[] = {program.data(), port.data(), data.data(), log.data(), nullptr};
    ::execv(program.c_str(), arguments);
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    return fail({EX_OSERR, "Pelmora cannot start.",
                 "Pelmora Core could not be started from " + program + ": " + reason + "."});
}

}  // namespace

int main() {
    const char* modeValue = std::getenv("PELMORA_RUNNER_MODE");
    const std::string mode = modeValue ? modeValue : "";
    RunnerSettings settings;
    RunnerFailure failure;
    if (mode != "prepare" && mode != "core") {
        return fail(
            {EX_USAGE, "Pelmora cannot start.", "The runner does not know the mode \"" + mode + "\"."});
    }
    if (!loadSettings(&settings, &failure)) return fail(failure);
    return mode == "core" ? core(settings) : prepare(settings);
}
