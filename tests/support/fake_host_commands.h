#pragma once

#include <QString>
#include <QStringList>

#include "ui/host_commands.h"

// The host as the desktop module sees it, for tests of the module's own decisions: a state and a login
// item to read, and each command it was given, in order, by name.
class FakeHostCommands final : public HostCommands {
  public:
    HostState state = PREPARING;
    bool atLogin = false;
    bool quietly = false;
    QStringList asked;

    void reopen() override { asked << QStringLiteral("reopen"); }
    void retryFromButton() override { asked << QStringLiteral("retryFromButton"); }
    void setUpWriteAccess() override { asked << QStringLiteral("setUpWriteAccess"); }
    void setUpWriteAccessAgain() override { asked << QStringLiteral("setUpWriteAccessAgain"); }
    void passphraseChosen(SecretText, SecretText, PassphraseSheet) override {
        asked << QStringLiteral("passphraseChosen");
    }
    bool startsAtLogin() const override { return atLogin; }
    void setStartAtLogin(bool enabled) override {
        asked << QStringLiteral("setStartAtLogin(%1)").arg(enabled ? "true" : "false");
        atLogin = enabled;
    }
    QString diagnostics() const override { return QStringLiteral("diagnostics"); }
    void present() override { asked << QStringLiteral("present"); }
    HostState hostState() const override { return state; }
    bool startsQuietly() const override { return quietly; }
};
