#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/single_instance.h"
#include "platform/application.h"

class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class TrayWatch;

// What the desktop's application asks of the host's view besides what every application asks of its
// delegate.
class DesktopDelegate {
  public:
    virtual ~DesktopDelegate() = default;
    // The tray icon's menu, made once for each icon: a panel that shows it over D-Bus names its items
    // by the numbers it read first. The application deletes it with the icon.
    virtual QMenu* makeTrayMenu() = 0;
    // A click on the tray icon, once the reopen that it also is has been asked for.
    virtual void applicationTrayClicked() = 0;
};

// The application object on a desktop: Qt's GUI application, the tray icon, hiding and activation,
// the attention request, and the single-instance hand-off between launches of the same user.
class DesktopApplication final : public Application {
  public:
    DesktopApplication(int& argc, char** argv);
    ~DesktopApplication() override;

    // The shared application object when it is the desktop's, or none.
    static DesktopApplication* shared();

    void setActivationPolicy(ActivationPolicy policy) override;
    // Kept for the application's life, like its delegate.
    void setDesktopDelegate(DesktopDelegate* delegate) { desktopDelegate_ = delegate; }
    // The application's menu bar; the status window shows it (a bare menu bar has no place on Linux).
    void setMainMenu(QMenuBar* menuBar) { mainMenu_ = menuBar; }
    QMenuBar* mainMenu() const { return mainMenu_; }
    void becomeSoleInstance(const LaunchClaim& claim) override;
    QString soleInstanceProblem() const override { return singleInstance_.unavailableReason(); }
    bool tookOverFromAnotherVersion() const { return singleInstance_.tookOverFromAnotherVersion(); }
    // Hides the application's windows, the status window and its sheets; the tray icon stays, so there
    // is always a way back. The next activation (a reopen, or bringing a window forward) shows them again.
    void hide();
    // Shows what hide() hid, then brings the active window forward.
    void activateIgnoringOtherApps();
    // Shows window and brings it in front of other applications' windows, with the token of the launch
    // that asked for it when there is one (a compositor raises a window only for a token); without
    // one, the window is marked for attention instead.
    void bringForward(QWidget* window);
    // The informational kind: the desktop marks the window for a moment, then lets it be.
    void requestUserAttention(QWidget* window);
    // Whether an icon is in a tray now; there is none before a tray has appeared.
    bool hasVisibleTrayIcon() const override;
    // Runs then on the main thread with true once the tray icon shows, at once when it does already, or
    // with false when no tray has come within patience.
    void whenTrayIconShows(std::chrono::milliseconds patience, std::function<void(bool shown)> then);
    void setTrayToolTip(const QString& text);

    // The status with which the application ends when its display goes away.
    static constexpr int kDisplayLostStatus = 69;
    // The display went away: tells the delegate, then ends the process. Only the first call does
    // anything; any thread may make it.
    void loseDisplay();

  protected:
    bool activateForReopen() override;
    QByteArray activationTokenForBrowser() override;

  private:
    void installTrayIcon();
    void makeTrayIcon();
    void unhide();

    DesktopDelegate* desktopDelegate_ = nullptr;
    QMenuBar* mainMenu_ = nullptr;
    std::unique_ptr<TrayWatch> trayWatch_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    // What waits for the tray icon to show.
    std::vector<std::function<void()>> onTrayIcon_;
    QString trayToolTip_ = QStringLiteral("Pelmora");
    std::vector<QPointer<QWidget>> hidden_;
    SingleInstance singleInstance_;
    // Those of the last launch that handed a reopen over, until a window comes forward with them.
    LaunchTokens handedTokens_;
    std::atomic<bool> displayLost_{false};
};
