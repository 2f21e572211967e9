/*
 * Runs the runner as a child process and turns what it printed into settings for the host.
 * PLTakeSettings starts it in mode "prepare" through PLRunRunner, which takes its environment from
 * PLRunnerEnvironment, collects both output streams and returns the exit status. The result is
 * judged in a fixed order: the status, then whether the output was cut, then the values
 * themselves. Settings come back only when all three pass; otherwise the caller's failure is
 * filled in, so that pointer must not be null.
 */
#include "supervision/runner.h"

#include <unistd.h>

#include <string_view>

#include "common/strict_utf8.h"
#include "platform/child_process.h"
#include "supervision/settings.h"

extern char** environ;

std::vector<std::string> PLRunnerEnvironment(const QString& mode) {
    // Copied as bytes: a variable that is not UTF-8 (a Latin-1 HOME) reaches the runner unchanged.
    std::vector<std::string> environment;
    bool hostHeadless = false;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        // Read before the filter below drops the entry. An empty value counts as not headless:
        // "PELMORA_HEADLESS=" is just as long as the prefix, while "PELMORA_HEADLESS=1" is one
        // character longer.
        if (text.starts_with("PELMORA_HEADLESS="))
            hostHeadless = text.size() > std::string_view("PELMORA_HEADLESS=").size();
        // Inherited entries of these names go first, so that the ones added after the loop are not
        // duplicates; with two entries of one name, which of them a program sees depends on how it
        // looks.
        if (text.starts_with("PELMORA_RUNNER_MODE=") || text.starts_with("PELMORA_HEADLESS=") ||
            text.starts_with("PELMORA_HOST_PROCESS=") || text.starts_with("PELMORA_HOST_HEADLESS="))
            continue;
        environment.emplace_back(text);
    }
    environment.push_back("PELMORA_RUNNER_MODE=" + mode.toStdString());
    // The runner never shows anything of its own, whether or not the host has a window.
    environment.emplace_back("PELMORA_HEADLESS=1");
    // The runner ties the core to the host that names itself as its parent, without reading the host's
    // /proc entries: those belong to root once the host keeps its memory private.
    if (mode == QLatin1String("core")) {
        environment.push_back("PELMORA_HOST_PROCESS=" + std::to_string(::getpid()));
        // The page tells a user of a host without a window which commands to run instead of its buttons.
        if (hostHeadless) environment.emplace_back("PELMORA_HOST_HEADLESS=1");
    }
    return environment;
}

int32_t PLRunRunner(ProgramLauncher& launcher, const QString& runnerPath, const QString& mode,
                    QString* output, QString* error, bool* outputCut) {
    ChildOptions childOptions;
    childOptions.executable = runnerPath.toStdString();
    childOptions.environment = PLRunnerEnvironment(mode);
    childOptions.output = ChildOptions::Stream::pipe;
    childOptions.error = ChildOptions::Stream::pipe;
    std::string launchError;
    const std::shared_ptr<ChildProcess> runner = launcher.launch(childOptions, nullptr, &launchError);
    if (!runner) {
        if (error) *error = QString::fromStdString(launchError);
        return 127;
    }
    std::string outputBytes;
    std::string errorBytes;
    // Both streams are read before the wait: a runner that filled a pipe nobody empties would
    // block in its write and never exit.
    runner->readOutputs(&outputBytes, &errorBytes);
    const int status = runner->waitUntilExit();
    if (outputCut) *outputCut = runner->outputCut();
    // Bytes the strict decoder rejects become a null string, not partly decoded text. In mode
    // "prepare" that parses to no keys at all, so PLTakeSettings refuses it.
    if (output) *output = decodeUtf8Strictly(QByteArray::fromStdString(outputBytes)).value_or(QString());
    if (error) *error = decodeUtf8Strictly(QByteArray::fromStdString(errorBytes)).value_or(QString());
    return status;
}

std::optional<RunnerSettings> PLTakeSettings(ProgramLauncher& launcher, const QString& runnerPath,
                                             SettingsFailure* failure) {
    QString output;
    QString error;
    bool outputCut = false;
    const int32_t status =
        PLRunRunner(launcher, runnerPath, QStringLiteral("prepare"), &output, &error, &outputCut);
    // A runner that could not be launched arrives here too, as status 127 with the launcher's
    // reason in error.
    if (status != 0) {
        *failure = SettingsFailure{.status = status, .runnerError = error, .title = {}, .message = {}};
        return std::nullopt;
    }
    // Tested before parsing, because cut output can still parse, with its last value shortened or
    // later lines missing.
    if (outputCut) {
        *failure = SettingsFailure{
            .status = 78,
            .runnerError = {},
            .title = QStringLiteral("Pelmora cannot read its settings."),
            .message =
                QStringLiteral("Its settings were longer than 1 MiB, far more than settings can be.\n\n"
                               "設定が 1 MiB を超えていて、設定として読めません。")};
        return std::nullopt;
    }
    const QMap<QString, QString> settings = PLParseSettings(output);
    // A port that is missing or has no leading digits comes out as 0, which the test for less than
    // 1 refuses.
    const int64_t settingsPort = PLLeadingInteger(settings.value(QStringLiteral("port")));
    if (settings.value(QStringLiteral("host")) != QLatin1String("127.0.0.1") || settingsPort < 1 ||
        settings.value(QStringLiteral("version")).isEmpty() ||
        settings.value(QStringLiteral("data")).isEmpty()) {
        *failure = SettingsFailure{
            .status = 78,
            .runnerError = {},
            .title = QStringLiteral("Pelmora cannot read its settings."),
            .message = QStringLiteral("Its settings did not name a loopback address and port.")};
        return std::nullopt;
    }
    // The two log paths are not required above: a key that was not printed gives a null QString,
    // which stands for no such file.
    return RunnerSettings{.port = settingsPort,
                          .version = settings.value(QStringLiteral("version")),
                          .dataPath = settings.value(QStringLiteral("data")),
                          .logPath = settings.value(QStringLiteral("log")),
                          .coreLogPath = settings.value(QStringLiteral("core_log"))};
}
