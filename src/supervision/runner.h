#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

// What the runner's mode "prepare" printed, as the host uses it.
struct RunnerSettings {
    int64_t port = 0;
    QString version;
    QString dataPath;
    // Null when the settings name no such file.
    QString logPath;
    QString coreLogPath;
};

// Why the runner's settings could not be taken: the runner's own failure (its status and standard
// error, with a null title), or settings that are not usable (a status, title and message).
struct SettingsFailure {
    int32_t status = 0;
    QString runnerError;
    QString title;
    QString message;
};

// The host's environment for the runner in mode, with the mode's variables in place of any inherited.
std::vector<std::string> PLRunnerEnvironment(const QString& mode);

// Runs the runner at runnerPath in mode to its end, started by launcher: its status, or 127 when it could
// not be launched (the reason in *error). outputCut, when given, tells whether the output went past what
// is read of it.
int32_t PLRunRunner(ProgramLauncher& launcher, const QString& runnerPath, const QString& mode,
                    QString* output, QString* error, bool* outputCut = nullptr);

// The settings from the runner's mode "prepare", without a word in the log; none, with the failure.
std::optional<RunnerSettings> PLTakeSettings(ProgramLauncher& launcher, const QString& runnerPath,
                                             SettingsFailure* failure);
