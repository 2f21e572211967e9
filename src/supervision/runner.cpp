#include <unistd.h>

#include "host/host.h"
#include "host/strict_utf8.h"
#include "supervision/runner.h"
#include "supervision/settings.h"

extern char** environ;

QMap<QString, QString> PLHost::environmentForMode(const QString& mode) const {
    QMap<QString, QString> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QString text = QString::fromUtf8(*entry);
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        if (equals > 0) environment.insert(text.left(equals), text.mid(equals + 1));
    }
    environment.insert(QStringLiteral("PELMORA_RUNNER_MODE"), mode);
    // The runner never shows anything of its own, whether or not the host has a window.
    environment.insert(QStringLiteral("PELMORA_HEADLESS"), QStringLiteral("1"));
    return environment;
}

std::vector<std::string> PLEnvironmentEntries(const QMap<QString, QString>& environment) {
    std::vector<std::string> entries;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        entries.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    }
    return entries;
}

int32_t PLHost::runLauncher(const QString& mode, QString* output, QString* error) {
    ChildOptions childOptions;
    childOptions.executable = runnerPath.toStdString();
    childOptions.environment = PLEnvironmentEntries(environmentForMode(mode));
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
    if (output) *output = decodeUtf8Strictly(QByteArray::fromStdString(outputBytes)).value_or(QString());
    if (error) *error = decodeUtf8Strictly(QByteArray::fromStdString(errorBytes)).value_or(QString());
    return status;
}

bool PLHost::prepare() {
    QString output;
    QString error;
    const int32_t status = runLauncher(QStringLiteral("prepare"), &output, &error);
    if (status != 0) {
        failWithStatus(status, error);
        return false;
    }
    const QMap<QString, QString> settings = PLParseSettings(output);
    const int64_t settingsPort = PLLeadingInteger(settings.value(QStringLiteral("port")));
    if (settings.value(QStringLiteral("host")) != QLatin1String("127.0.0.1") || settingsPort < 1 ||
        settings.value(QStringLiteral("version")).isEmpty() ||
        settings.value(QStringLiteral("data")).isEmpty()) {
        failWithStatus(78, QStringLiteral("Pelmora cannot read its settings."),
                       QStringLiteral("Its settings did not name a loopback address and port."));
        return false;
    }
    port = settingsPort;
    version.set(settings.value(QStringLiteral("version")));
    dataPath.set(settings.value(QStringLiteral("data")));
    logPath.set(settings.value(QStringLiteral("log")));
    corelogPath.set(settings.value(QStringLiteral("core_log")));
    log(QStringLiteral("prepared %1 (version %2, port %3, %4)")
            .arg(bundlePath, version.get(), QString::number(port.load()),
                 headless ? QStringLiteral("headless") : QStringLiteral("interactive")));
    return true;
}
