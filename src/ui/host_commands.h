#pragma once

#include <QString>

#include "common/wipe_secret.h"
#include "ui/host_state.h"
#include "ui/host_view.h"

// What the desktop's windows, sheets and menus may ask of the host, and the little they may read to
// decide what to offer. Called on the main thread; the host posts any long step to its queue itself.
class HostCommands {
  public:
    virtual ~HostCommands() = default;
    // "Open Control Center": a fresh code for the browser, or a start over when the core went away.
    virtual void reopen() = 0;
    // "Try Again" after a failure.
    virtual void retryFromButton() = 0;
    virtual void setUpWriteAccess() = 0;
    virtual void setUpWriteAccessAgain() = 0;
    // What the user typed twice in a write-access sheet.
    virtual void passphraseChosen(SecretText passphrase, SecretText again, PassphraseSheet sheet) = 0;
    virtual bool startsAtLogin() const = 0;
    virtual void setStartAtLogin(bool enabled) = 0;
    // The report of the "Details…" sheet, already masked.
    virtual QString diagnostics() const = 0;
    // Has the view shown the state as it is now.
    virtual void present() = 0;
    // Where the host stands, for the menus' items that depend on it.
    virtual HostState hostState() const = 0;
    // Started at login: the window stays hidden where a tray icon leads back to it.
    virtual bool startsQuietly() const = 0;
};

// The version of HostCommands and HostView that a desktop module was built against, and of the
// application it makes (the UrlOpener it opens the browser through, the launch's claim it takes over);
// the host loads only a module of its own.
inline constexpr int kHostInterfaceVersion = 5;
