#pragma once

#include <QString>

#include "ui/presentation.h"

// Whether a passphrase is asked for the first time or to replace the one that works now.
enum class PassphraseSheet { first, replacing };

// What the host shows on screen: its one way to the status window, its sheets and its menus. Without a
// display the host keeps a NullHostView, and its log and standard error tell what the window would.
class HostView {
  public:
    virtual ~HostView() = default;
    // The status window, built and shown.
    virtual void installWindow() = 0;
    // The application's menu and the tray icon's.
    virtual void installMenu() = 0;
    // The window shows this from now on; on the main thread, where the host reads what it shows.
    virtual void present(const Presentation& shown, const QString& trayToolTip) = 0;
    // Brings the window forward; from any thread.
    virtual void showWindow() = 0;
    // Brings the window forward unless a tray icon leads back to it, once a tray that is still starting
    // (a panel that comes up with the session) has had a few seconds to appear; from any thread.
    virtual void showWindowUnlessATrayComes() = 0;
    // Whether this launch took over from a running host of another version: an update installed while
    // that one ran.
    virtual bool tookOverFromAnotherVersion() const = 0;
    // Marks the window for the user, shortly after the state that asks for it is shown.
    virtual void requestAttention() = 0;
    // Asks for a new passphrase, first or in place of the one set up; the host is told what was chosen.
    virtual void askForPassphrase(PassphraseSheet sheet) = 0;
};

class NullHostView final : public HostView {
  public:
    void installWindow() override {}
    void installMenu() override {}
    void present(const Presentation&, const QString&) override {}
    void showWindow() override {}
    void showWindowUnlessATrayComes() override {}
    bool tookOverFromAnotherVersion() const override { return false; }
    void requestAttention() override {}
    void askForPassphrase(PassphraseSheet) override {}
};
