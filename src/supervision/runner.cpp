#include <unistd.h>

#include <string_view>

#include "common/strict_utf8.h"
#include "host/host.h"
#include "supervision/settings.h"

extern char** environ;

std::vector<std::string> PLHost::environmentForMode(const QString& mode) const {
    // Copied as bytes: a variable that is not UTF-8 (a Latin-1 HOME) reaches the runner unchanged.
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        if (text.starts_with("PELMORA_RUNNER_MODE=") || text.starts_with("PELMORA_HEADLESS=") ||
            text.starts_with("PELMORA_HOST_PROCESS="))
            continue;
        environment.emplace_back(text);
    }
    environment.push_back("PELMORA_RUNNER_MODE=" + mode.toStdString());
    // The runner never shows anything of its own, whether or not the host has a window.
    environment.emplace_back("PELMORA_HEADLESS=1");
    // The runner ties the core to the host that names itself as its parent, without reading the host's
    // /proc entries: those belong to root once the host keeps its memory private.
    if (mode == QLatin1String("core"))
        environment.push_back("PELMORA_HOST_PROCESS=" + std::to_string(::getpid()));
    return environment;
}

int32_t PLHost::runLauncher(const QString& mode, QString* output, QString* error, bool* outputCut) {
    ChildOptions childOptions;
    childOptions.executable = runnerPath.toStdString();
    childOptions.environment = environmentForMode(mode);
    childOptions.output = ChildOptions::Stream::pipe;
    childOptions.error = ChildOptions::Stream::pipe;
    std::string launchError;
    const std::shared_ptr<ChildProcess> runner = ChildProcess::launch(childOptions, nullptr, &launchError);
    if (!runner) {
        if (error) *error = QString::fromStdString(launchError);
        return 127;
    }
    std::string outputBytes;
    std::string errorBytes;
    runner->readOutputs(&outputBytes, &errorBytes);
    const int status = runner->waitUntilExit();
    if (outputCut) *outputCut = runner->outputCut();
    if (output) *output = decodeUtf8Strictly(QByteArray::fromStdString(outputBytes)).value_or(QString());
    if (error) *error = decodeUtf8Strictly(QByteArray::fromStdString(errorBytes)).value_or(QString());
    return status;
}

std::optional<PLHost::SettingsFailure> PLHost::takeSettings() {
    QString output;
    QString error;
    bool outputCut = false;
    const int32_t status = runLauncher(QStringLiteral("prepare"), &output, &error, &outputCut);
    if (status != 0)
        return SettingsFailure{.status = status, .runnerError = error, .title = {}, .message = {}};
    if (outputCut) {
        return SettingsFailure{.status = 78,
                               .runnerError = {},
                               .title = QStringLiteral("Pelmora cannot read its settings."),
                               .message = QStringLiteral(
                                   "Its settings were longer than 1 MiB, far more than settings can be.\n\n"
                                   "設定が 1 MiB を超えていて、設定として読めません。")};
    }
    const QMap<QString, QString> settings = PLParseSettings(output);
    const int64_t settingsPort = PLLeadingInteger(settings.value(QStringLiteral("port")));
    if (settings.value(QStringLiteral("host")) != QLatin1String("127.0.0.1") || settingsPort < 1 ||
        settings.value(QStringLiteral("version")).isEmpty() ||
        settings.value(QStringLiteral("data")).isEmpty()) {
        return SettingsFailure{
            .status = 78,
            .runnerError = {},
            .title = QStringLiteral("Pelmora cannot read its settings."),
            .message = QStringLiteral("Its settings did not name a loopback address and port.")};
    }
    port = settingsPort;
    version.set(settings.value(QStringLiteral("version")));
    dataPath.set(settings.value(QStringLiteral("data")));
    logPath.set(settings.value(QStringLiteral("log")));
    corelogPath.set(settings.value(QStringLiteral("core_log")));
    return std::nullopt;
}

bool PLHost::prepare() {
    if (const std::optional<SettingsFailure> failure = takeSettings()) {
        if (failure->title.isNull()) {
            failWithStatus(failure->status, failure->runnerError);
        } else {
            failWithStatus(failure->status, failure->title, failure->message);
        }
        return false;
    }
    log(QStringLiteral("prepared %1 (version %2, port %3, %4)")
            .arg(bundlePath, version.get(), QString::number(port.load()),
                 headless ? QStringLiteral("headless") : QStringLiteral("interactive")));
    // Known since the launch, but only now is there a log to tell it.
    for (const QString& problem : setUpProblems) log(problem);
    const Application* app = Application::shared();
    const QString handOffProblem = app ? app->soleInstanceProblem() : QString();
    if (!handOffProblem.isEmpty())
        log(QStringLiteral("a second launch cannot reach this host: %1").arg(handOffProblem));
    return true;
}
