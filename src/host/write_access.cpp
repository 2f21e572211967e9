#include "common/redact.h"
#include "common/wipe_secret.h"
#include "host/host.h"
#include "provisioning/provisioning_command.h"

void PLHost::setUpWriteAccess() {
    view_->askForPassphrase(PassphraseSheet::first);
}

void PLHost::setUpWriteAccessAgain() {
    view_->askForPassphrase(PassphraseSheet::replacing);
}

void PLHost::passphraseChosen(SecretText passphrase, SecretText again, PassphraseSheet sheet) {
    if (passphrase.text() != again.text()) {
        tellNotice(
            QStringLiteral("The two passphrases were different. Nothing was saved.\n"
                           "2つのパスフレーズが一致しません。何も保存されませんでした。"));
        return;
    }
    // Run on work like every step that waits on a child. The secret lives in the task and wipes itself
    // when the task goes, whether it ran or not; shared, as the queue's tasks are copyable.
    work_->async(
        [weak = weak_from_this(), secret = std::make_shared<const SecretText>(std::move(passphrase)), sheet] {
            if (const std::shared_ptr<PLHost> host = weak.lock())
                host->provisionWithSecret(secret->text(), sheet);
        });
}

bool PLHost::writeAccessExists() const {
    return storedCredential().present;
}

void PLHost::provisionWithSecret(const QString& secret, PassphraseSheet sheet) {
    // A first set-up's sheet saved once write access exists (another sheet was saved meanwhile, or pelmo
    // ran in a terminal) would silently replace the passphrase just set. It is the case of setting up
    // again, whose sheet says that the old passphrase stops working: nothing is replaced before that.
    if (sheet == PassphraseSheet::first && writeAccessExists()) {
        log(
            QStringLiteral("write access was set up meanwhile; the passphrase of the first set-up replaced "
                           "nothing"));
        status_.setNotice(QStringLiteral(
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
    const ProvisioningOutcome outcome = PLRunProvisioningCommand(setup_.bundlePath, secret);
    if (!outcome.launchError.isNull()) {
        // Say why in the log: a package removed while Pelmora ran takes the command with it.
        log(QStringLiteral("the provisioning command did not start: %1").arg(outcome.launchError));
        tellNotice(
            QStringLiteral("Write access could not be set up: the provisioning command did not start.\n"
                           "書き込みアクセスを設定できませんでした。設定コマンドを開始できません。"));
        return;
    }
    if (outcome.outputCut)
        log(QStringLiteral("the provisioning command wrote more than 1 MiB; only the first 1 MiB was kept"));
    if (outcome.status != 0) {
        log(QStringLiteral("write access not set up (status %1)").arg(outcome.status));
        // Refused in place of a passphrase that works, nothing changed: that one still works.
        const QString said =
            sheet == PassphraseSheet::replacing
                ? QStringLiteral(
                      "The passphrase was not changed; the one set up still works.\n"
                      "パスフレーズは変更されていません。設定済みのパスフレーズを引き続き使えます。\n\n")
                : QStringLiteral(
                      "Write access was not set up.\n書き込みアクセスは設定されませんでした。\n\n");
        tellNotice(said + PLRedact(outcome.refusal));
        return;
    }
    provisioningSucceeded(outcome.fingerprint);
}

void PLHost::provisioningSucceeded(const QString& fingerprint) {
    noteCredentialTaken();
    log(QStringLiteral("write access set up (fingerprint %1)").arg(fingerprint));
    if (road_.core().ownership() == CoreOwnership::owned) {
        status_.setNotice(QStringLiteral("Write access is set up (fingerprint %1). Restarting Pelmora Core…\n"
                                         "書き込みアクセスを設定しました（fingerprint %1）。Pelmora Core "
                                         "を再起動しています…")
                              .arg(fingerprint));
        status_.setProvisionedFingerprint(fingerprint);
        present();
        road_.restartCore();
        return;
    }
    log(
        QStringLiteral("write access set up; the running Pelmora Core was not started here, so it was left "
                       "running"));
    status_.setNotice(QStringLiteral(
        "Write access is set up. The Pelmora Core that is running was not started by this app, so it was "
        "left running; it uses the new credential the next time it starts.\n\n"
        "書き込みアクセスを設定しました。実行中の Pelmora Core はこのアプリが起動したものではないため、"
        "停止していません。次回の起動時から新しい設定が使われます。"));
    present();
}
