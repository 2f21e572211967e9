#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix_paths.h"
#include "port_number.h"

namespace {

constexpr long kDefaultPort = 47623;
constexpr int kConfigError = 78;   // EX_CONFIG
constexpr int kCannotCreate = 73;  // EX_CANTCREAT

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An absolute XDG folder from the environment, or the home-relative default.
std::string xdgFolder(const char* variable, const std::string& fallback) {
    std::string value = environment(variable);
    if (!value.empty() && value[0] == '/') return value;
    return homeFolder() + "/" + fallback;
}

// Creates path and its missing parents; the last component is private to the user.
bool makeFolders(const std::string& path, std::string* reason) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        const mode_t mode = slash == std::string::npos ? 0700 : 0755;
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            *reason = std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *reason = "it is not a folder";
        return false;
    }
    return true;
}

}  // namespace

bool loadSettings(RunnerSettings* settings, RunnerFailure* failure) {
    settings->version = PELMORA_VERSION;
    const std::string portText = environment("PELMORA_PORT");
    settings->port = kDefaultPort;
    if (!portText.empty() && !parsePortNumber(portText, &settings->port)) {
        *failure = {kConfigError, "Pelmora cannot read its settings.",
                    "PELMORA_PORT is \"" + portText + "\", which is not a port number from 1 to 65535."};
        return false;
    }
    if (homeFolder().empty()) {
        *failure = {kConfigError, "Pelmora cannot read its settings.", "This account has no home folder."};
        return false;
    }
#ifdef __APPLE__
    settings->data = homeFolder() + "/Library/Application Support/Pelmora";
    const std::string logs = homeFolder() + "/Library/Logs/Pelmora";
#else
    settings->data = xdgFolder("XDG_DATA_HOME", ".local/share") + "/pelmora";
    const std::string logs = xdgFolder("XDG_STATE_HOME", ".local/state") + "/pelmora";
#endif
    settings->log = logs + "/pelmora.log";
    settings->coreLog = logs + "/core.log";
    for (const std::string& folder : {settings->data, logs}) {
        std::string reason;
        if (!makeFolders(folder, &reason)) {
            *failure = {kCannotCreate, "Pelmora cannot create its folders.",
                        "The folder " + folder + " could not be created: " + reason + "."};
            return false;
        }
    }
    return true;
}
