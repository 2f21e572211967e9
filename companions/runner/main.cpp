// The runner: the one program the host asks for settings (mode "prepare") and starts the core with
// (mode "core").
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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

#ifdef __linux__
// A core that the host of this bundle starts ends with that host, however the host ends (a crash, a
// SIGKILL, the display going away): the system sends SIGTERM when the host's thread that started it
// ends, and the core stops on SIGTERM as on any stop. A core started any other way is left alone.
// False when the host has already ended, so that there is no one to serve.
bool endWithTheHost(const std::string& folder) {
    const pid_t parent = ::getppid();
    std::array<char, PATH_MAX> host{};
    std::array<char, PATH_MAX> parentProgram{};
    const std::string link = "/proc/" + std::to_string(parent) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), parentProgram.data(), parentProgram.size());
    if (length <= 0 || ::realpath((folder + "/pelmora-host").c_str(), host.data()) == nullptr) return true;
    if (std::string_view(parentProgram.data(), static_cast<size_t>(length)) != host.data()) return true;
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return true;
    // The host may have ended before the request was made; then no signal will come for it.
    return ::getppid() == parent;
}
#endif

// Becomes the core: the host takes this process's exit as the core's and signals this process id.
int core(const RunnerSettings& settings) {
    const std::string runner = executablePath();
    const std::string folder = runner.substr(0, runner.rfind('/'));
#ifdef __linux__
    if (!endWithTheHost(folder)) return EX_UNAVAILABLE;
#endif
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
