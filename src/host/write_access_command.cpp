// pelmora --set-up-write-access: write access set up from a terminal, for a server without a window.
#include <sysexits.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/command_line.h"
#include "host/host.h"
#include "provisioning/passphrase_prompt.h"
#include "provisioning/provisioning_command.h"

namespace {

// Sets up write access from a terminal. The host first takes its settings, then asks for the
// passphrase twice and hands it to the provisioning command, whose outcome becomes the answer and
// exit status. After a success it polls the core until that reports the new fingerprint. A failure
// ends the run at its step with a status of its own. Messages go through one helper that picks the
// stream by status: 0 to standard output, anything else to standard error.
int say(const QString& text, int status) {
    return PLAnswer(status == 0 ? stdout : stderr, text.toStdString(), status);
}

// How long the command waits for the running Pelmora to restart the core it started with the new
// credential; a core that no Pelmora started takes it only at its next start.
constexpr auto kTakeOverPatience = std::chrono::seconds(10);
constexpr auto kNoCorePatience = std::chrono::seconds(2);

}  // namespace

// Returns nothing when the settings were taken and adopted, otherwise the exit status the caller
// must return at once.
std::optional<int> PLHost::takeSettingsForCommand() {
    SettingsFailure failure;
    const std::optional<RunnerSettings> taken = PLTakeSettings(*setup_.launcher, setup_.runnerPath, &failure);
    if (!taken) {
        // A null title means that the runner's own error text is the message, passed on as it
        // came; with a title the message is built here.
        const QString said = failure.title.isNull()
                                 ? failure.runnerError
                                 : QStringLiteral("Pelmora: %1\n%2\n").arg(failure.title, failure.message);
        return PLAnswer(stderr, said.toStdString(), failure.status);
    }
    adoptSettings(*taken);
    return std::nullopt;
}

int PLHost::setUpWriteAccessFromTerminal() {
    if (const std::optional<int> failed = takeSettingsForCommand()) return *failed;
    if (writeAccessExists()) {
        // The result is dropped: the 1 just sends this notice to standard error, and the set-up
        // goes on.
        say(QStringLiteral(
                "Write access is set up already: the new passphrase replaces the one set up, which "
                "then stops working.\n書き込みアクセスはすでに設定されています。新しいパスフレーズで"
                "設定済みのパスフレーズを置き換え、以前のものは使えなくなります。\n"),
            1);
    }
    std::string reason;
    const std::optional<SecretText> passphrase = PLAskForPassphrase(
        STDIN_FILENO, stderr, "Passphrase (at least 24 characters) / パスフレーズ（24 文字以上）: ", &reason);
    // A failed first prompt skips the second, so reason still tells why the first one failed.
    const std::optional<SecretText> again =
        passphrase ? PLAskForPassphrase(STDIN_FILENO, stderr, "Again / もう一度: ", &reason) : std::nullopt;
    if (!passphrase || !again) {
        return say(QStringLiteral("pelmora-host: %1; nothing was saved. / 何も保存されませんでした。\n")
                       .arg(QString::fromStdString(reason)),
                   EX_NOINPUT);
    }
    if (passphrase->text() != again->text()) {
        return say(QStringLiteral("The two passphrases were different. Nothing was saved.\n"
                                  "2つのパスフレーズが一致しません。何も保存されませんでした。\n"),
                   EX_DATAERR);
    }
    const ProvisioningOutcome outcome = PLRunProvisioningCommand(setup_.bundlePath, passphrase->text());
    // Looked at before the status, since a command that did not start has no exit status to
    // report.
    if (!outcome.launchError.isNull()) {
        return say(
            QStringLiteral("Write access could not be set up: the provisioning command did not start (%1).\n"
                           "書き込みアクセスを設定できませんでした。設定コマンドを開始できません。\n")
                .arg(outcome.launchError),
            EX_OSERR);
    }
    if (outcome.status != 0) {
        return say(
            QStringLiteral("Write access was not set up.\n書き込みアクセスは設定されませんでした。\n\n%1\n")
                .arg(outcome.refusal),
            outcome.status);
    }
    // One arg call fills both %1 markers, as QString::arg replaces each occurrence of the
    // lowest-numbered marker.
    say(QStringLiteral(
            "Write access is set up (fingerprint %1).\n書き込みアクセスを設定しました（fingerprint %1）。\n")
            .arg(outcome.fingerprint),
        0);
    // Both answers end with 0: the credential is saved by now, and a core that has not taken it
    // yet is no failure.
    return say(
        waitForTheCoreToTake(outcome.fingerprint)
            ? QStringLiteral("Pelmora Core now uses it.\nPelmora Core は新しい設定を使っています。\n")
            : QStringLiteral("The Pelmora Core that runs now was not started by Pelmora, or none runs: "
                             "Pelmora Core uses it the next time it starts.\n"
                             "実行中の Pelmora Core は Pelmora が起動したものではないか、動いていません。"
                             "次回の起動時から新しい設定が使われます。\n"),
        0);
}

// Looks at least once, then about every 200 ms. A core that answers but keeps another fingerprint
// is watched for the full 10 seconds. If one last answered at 3.0 s, the first look after 5.0 s
// gives up.
bool PLHost::waitForTheCoreToTake(const QString& fingerprint) {
    const auto deadline = std::chrono::steady_clock::now() + kTakeOverPatience;
    // A restart leaves the port without a core for a moment; for much longer, none runs.
    auto lastAnswered = std::chrono::steady_clock::now();
    do {
        const HealthResult found = health();
        if (found != HealthAbsent) lastAnswered = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - lastAnswered > kNoCorePatience) return false;
        // The restarted core writes a new key: each look is a handshake of its own.
        QString reason;
        if (found == HealthReady && requestCode(&reason)) {
            int64_t status = 0;
            const std::optional<QJsonObject> answer =
                road_.loopback().requestJSON(QStringLiteral("GET"), QStringLiteral("/instance/status"),
                                             std::nullopt, true, &status, nullptr);
            // A missing answer or object becomes an empty object, whose fingerprint reads as an
            // empty string and so differs from a nonempty one.
            const QJsonObject access =
                answer ? answer->value(QLatin1String("write_access")).toObject() : QJsonObject();
            if (access.value(QLatin1String("fingerprint")).toString() == fingerprint) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
