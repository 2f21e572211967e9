#include "provisioning/provisioning_command.h"

#include <string>

#include "common/strict_utf8.h"
#include "common/wipe_secret.h"
#include "platform/child_process.h"
#include "provisioning/provisioning_answer.h"

ProvisioningOutcome PLRunProvisioningCommand(const QString& bundlePath, const QString& secret) {
    ProvisioningOutcome outcome;
    ChildOptions childOptions;
    childOptions.executable = (bundlePath + QStringLiteral("/Contents/MacOS/pelmo")).toStdString();
    childOptions.arguments = {"provision"};
    childOptions.inheritEnvironment = true;
    childOptions.input = ChildOptions::Stream::pipe;
    childOptions.output = ChildOptions::Stream::pipe;
    childOptions.error = ChildOptions::Stream::pipe;
    std::string launchError;
    const std::shared_ptr<ChildProcess> command = ChildProcess::launch(childOptions, nullptr, &launchError);
    if (!command) {
        outcome.launchError = QString::fromStdString(launchError);
        return outcome;
    }

    // The one copy of the bytes wipes itself.
    SecretBytes line = PLToSecretUtf8(secret);
    line.append('\n');
    std::string output;
    std::string error;
    // While the input is written, both outputs are drained, so a command that writes first cannot stall.
    // A command that ends without reading makes the write fail; its exit status still decides.
    static_cast<void>(command->exchange(line.text(), &output, &error));
    outcome.status = command->waitUntilExit();
    outcome.outputCut = command->outputCut() || command->errorCut();
    if (outcome.status != 0) {
        outcome.refusal = decodeUtf8Strictly(QByteArray::fromStdString(error)).value_or(QString());
        outcome.refusal.remove(QStringLiteral("PROVISIONING REFUSED:"));
        outcome.refusal = outcome.refusal.trimmed();
    } else {
        outcome.fingerprint =
            PLFingerprintIn(QByteArrayView(output.data(), static_cast<qsizetype>(output.size())));
    }
    return outcome;
}
