// The runner: the one program the host asks for settings (mode "prepare").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings.h"

namespace {

int fail(const RunnerFailure& failure) {
    std::fprintf(stderr, "Pelmora: %s\n%s\n", failure.title.c_str(), failure.message.c_str());
    return failure.status;
}

int prepare(const RunnerSettings& settings) {
    std::printf("host=%s\nport=%ld\nversion=%s\ndata=%s\nlog=%s\ncore_log=%s\n", settings.host.c_str(),
                settings.port, settings.version.c_str(), settings.data.c_str(), settings.log.c_str(),
                settings.coreLog.c_str());
    return std::fflush(stdout) == 0 ? 0 : 74;  // EX_IOERR
}

}  // namespace

int main() {
    const char* modeValue = std::getenv("PELMORA_RUNNER_MODE");
    const std::string mode = modeValue ? modeValue : "";
    RunnerSettings settings;
    RunnerFailure failure;
    if (mode != "prepare") {
        return fail({64, "Pelmora cannot start.", "The runner does not know the mode \"" + mode + "\"."});
    }
    if (!loadSettings(&settings, &failure)) return fail(failure);
    return prepare(settings);
}
