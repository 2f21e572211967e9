/*
 * Fills the runner's settings from the environment and readies the folders they name. The work
 * stops at the first problem, in a fixed order: the port, the home folder, then the data folder
 * and the log folder, each made and then checked. A failure carries an exit status and text for
 * the user; the settings may be partly written by then, so they count only after true.
 */
#include "settings.h"

#include <sysexits.h>
#include <unistd.h>

#include <cstdlib>

#include "common/data_folder.h"
#include "common/port_number.h"
#include "common/posix_paths.h"
#include "common/private_file.h"

namespace {

constexpr long kDefaultPort = 47623;

// Unset and empty look the same to callers, so an empty PELMORA_PORT means the default port and
// not an error.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool loadSettings(RunnerSettings* settings, RunnerFailure* failure) {
    settings->version = PELMORA_VERSION;
    const std::string portText = environment("PELMORA_PORT");
    settings->port = kDefaultPort;
    if (!portText.empty() && !parsePortNumber(portText, &settings->port)) {
        *failure = {EX_CONFIG, "Pelmora cannot read its settings.",
                    "PELMORA_PORT is \"" + portText + "\", which is not a port number from 1 to 65535."};
        return false;
    }
    // Comes before any path is built: with no home, the macOS log path would turn into
    // "/Library/Logs/Pelmora", outside the account.
    if (homeFolder().empty()) {
        *failure = {EX_CONFIG, "Pelmora cannot read its settings.", "This account has no home folder."};
        return false;
    }
    settings->data = dataFolder();
#ifdef __APPLE__
    const std::string logs = homeFolder() + "/Library/Logs/Pelmora";
#else
    const std::string logs = xdgFolder("XDG_STATE_HOME", ".local/state") + "/pelmora";
#endif
    settings->log = logs + "/pelmora.log";
    settings->coreLog = logs + "/core.log";
    for (const std::string& folder : {settings->data, logs}) {
        std::string reason;
        if (!makeFolders(folder, &reason)) {
            *failure = {EX_CANTCREAT, "Pelmora cannot create its folders.",
                        "The folder " + folder + " could not be created: " + reason + "."};
            return false;
        }
        // The credential and the logs live here: a folder that group or others may open is made
        // private; one that is another account's, or a link to elsewhere, is not used at all.
        const int opened = openPrivateFolder(folder, &reason);
        // The descriptor is wanted only for the check that opening makes, so it is closed again
        // below.
        if (opened < 0) {
            *failure = {EX_NOPERM, "Pelmora cannot use its folders.",
                        "The folder " + folder + " must be yours alone, but " + reason +
                            ". Move it aside, then open Pelmora again.\n\nフォルダ " + folder +
                            " はあなた専用でなければなりません（" + reason +
                            "）。別の場所に移してから、もう一度 Pelmora を開いてください。"};
            return false;
        }
        ::close(opened);
    }
    return true;
}
