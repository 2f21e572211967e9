#include <string.h>
#include <sys/stat.h>

#include <QStringEncoder>

#include <vector>

#include "common/credential_record.h"
#include "common/redact.h"
#include "common/strict_utf8.h"
#include "common/wipe_secret.h"
#include "host/host.h"
#include "service/answers.h"

void PLHost::setUpWriteAccess() {
    view->askForPassphrase(PassphraseSheet::first);
}

void PLHost::setUpWriteAccessAgain() {
    view->askForPassphrase(PassphraseSheet::replacing);
}

void PLHost::passphraseChosen(QString passphrase, QString again, PassphraseSheet sheet) {
    const bool same = passphrase == again;
    wipeSecret(again);
    if (!same) {
        wipeSecret(passphrase);
        notice.set(
            QStringLiteral("The two passphrases were different. Nothing was saved.\n"
                           "2つのパスフレーズが一致しません。何も保存されませんでした。"));
        present();
        askForAttentionAgain();
        return;
    }
    // Run on work like every step that waits on a child; the text is wiped once it has served.
    work->async([weak = weak_from_this(), secret = std::move(passphrase), sheet]() mutable {
        if (const std::shared_ptr<PLHost> host = weak.lock()) host->provisionWithSecret(secret, sheet);
        wipeSecret(secret);
    });
}

bool PLHost::writeAccessExists() const {
    struct stat info {};
    return ::lstat(credentialPath(dataPath.get().toStdString()).c_str(), &info) == 0;
}

void PLHost::provisionWithSecret(const QString& secret, PassphraseSheet sheet) {
    // A first set-up's sheet saved once write access exists (another sheet was saved meanwhile, or pelmo
    // ran in a terminal) would silently replace the passphrase just set. It is the case of setting up
    // again, whose sheet says that the old passphrase stops working: nothing is replaced before that.
    if (sheet == PassphraseSheet::first && writeAccessExists()) {
        log(
            QStringLiteral("write access was set up meanwhile; the passphrase of the first set-up replaced "
                           "nothing"));
        notice.set(QStringLiteral(
            "Write access was set up meanwhile, so this passphrase replaced nothing. To replace the one set "
            "up, save a new one in “Set Up Write Access Again…”.\n"
            "書き込みアクセスはすでに設定されていたため、このパスフレーズでは何も置き換えていません。設定済み"
            "の"
            "パスフレーズを置き換えるには、「Set Up Write Access "
            "Again…」で新しいパスフレーズを保存してください。"));
        present();
        setUpWriteAccessAgain();
        return;
    }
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
        // Say why in the log: a package removed while Pelmora ran takes the command with it.
        log(QStringLiteral("the provisioning command did not start: %1")
                .arg(QString::fromStdString(launchError)));
        notice.set(
            QStringLiteral("Write access could not be set up: the provisioning command did not start.\n"
                           "書き込みアクセスを設定できませんでした。設定コマンドを開始できません。"));
        present();
        askForAttentionAgain();
        return;
    }

    // Encoded straight into a buffer of our own that is never reallocated, so the one copy of the bytes
    // is the one wiped below.
    QStringEncoder encoder(QStringEncoder::Utf8);
    std::vector<char> line(static_cast<size_t>(encoder.requiredSpace(secret.size())) + 1);
    char* end = encoder.appendToBuffer(line.data(), secret);
    *end++ = '\n';
    std::string output;
    std::string error;
    // While the input is written, both outputs are drained, so a command that writes first cannot stall.
    // A command that ends without reading makes the write fail; its exit status still decides.
    static_cast<void>(
        command->exchange({line.data(), static_cast<size_t>(end - line.data())}, &output, &error));
    ::explicit_bzero(line.data(), line.size());
    const int status = command->waitUntilExit();
    if (command->outputCut() || command->errorCut())
        log(QStringLiteral("the provisioning command wrote more than 1 MiB; only the first 1 MiB was kept"));

    if (status != 0) {
        QString reason = decodeUtf8Strictly(QByteArray::fromStdString(error)).value_or(QString());
        reason.remove(QStringLiteral("PROVISIONING REFUSED:"));
        log(QStringLiteral("write access not set up (status %1)").arg(status));
        // Refused in place of a passphrase that works, nothing changed: that one still works.
        const QString outcome =
            sheet == PassphraseSheet::replacing
                ? QStringLiteral(
                      "The passphrase was not changed; the one set up still works.\n"
                      "パスフレーズは変更されていません。設定済みのパスフレーズを引き続き使えます。\n\n")
                : QStringLiteral(
                      "Write access was not set up.\n書き込みアクセスは設定されませんでした。\n\n");
        notice.set(outcome + PLRedact(reason.trimmed()));
        present();
        askForAttentionAgain();
        return;
    }

    const QString fingerprint =
        PLFingerprintIn(QByteArrayView(output.data(), static_cast<qsizetype>(output.size())));
    log(QStringLiteral("write access set up (fingerprint %1)").arg(fingerprint));
    if (ownership == CoreOwnership::owned) {
        notice.set(QStringLiteral("Write access is set up (fingerprint %1). Restarting Pelmora Core…\n"
                                  "書き込みアクセスを設定しました（fingerprint %1）。Pelmora Core "
                                  "を再起動しています…")
                       .arg(fingerprint));
        provisionedFingerprint.set(fingerprint);
        present();
        stopCore();
        ownership = CoreOwnership::none;
        corePid = 0;
        begin();
        return;
    }
    log(
        QStringLiteral("write access set up; the running Pelmora Core was not started here, so it was left "
                       "running"));
    notice.set(QStringLiteral(
        "Write access is set up. The Pelmora Core that is running was not started by this app, so it was "
        "left running; it uses the new credential the next time it starts.\n\n"
        "書き込みアクセスを設定しました。実行中の Pelmora Core はこのアプリが起動したものではないため、"
        "停止していません。次回の起動時から新しい設定が使われます。"));
    present();
}
