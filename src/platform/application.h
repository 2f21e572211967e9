#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/browser.h"
#include "platform/single_instance.h"

class QCoreApplication;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;

// The platform's answers to a request to quit.
enum class TerminateReply { cancel = 0, now = 1, later = 2 };
// regular: a window, a menu and a tray icon; prohibited: nothing visible, no display needed.
enum class ActivationPolicy { regular = 0, prohibited = 2 };

// What the application object asks of its delegate; every call arrives on the main thread.
class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    virtual bool applicationSupportsSecureRestorableState() = 0;
    // Built afresh each time the tray menu opens; the application takes ownership.
    virtual QMenu* applicationDockMenu() = 0;
    virtual TerminateReply applicationShouldTerminate() = 0;
};

// The one application object: an event loop on QCoreApplication (headless, no display needed) or
// QApplication (interactive), with the delegate calls and the termination protocol.
class Application {
  public:
    Application(int& argc, char** argv, bool interactive);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The shared application object, or none before it is created.
    static Application* shared();

    bool isInteractive() const { return interactive_; }
    void registerDefaults(const std::map<QString, QVariant>& defaults);
    QVariant defaultValue(const QString& key) const;
    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
    void setActivationPolicy(ActivationPolicy policy);
    // The application's menu bar; the status window shows it (a bare menu bar has no place on Linux).
    void setMainMenu(QMenuBar* menuBar);
    QMenuBar* mainMenu() const { return mainMenu_; }

    // Runs the event loop; the delegate hears of the finished launch from within it.
    int run();
    // A reopen request (tray icon click, a second launch): the delegate decides what it does.
    void reopen();
    // Interactive only: false when another launch of this user's host took a reopen instead, so this
    // process should end; otherwise this process takes later launches' reopens.
    bool becomeSoleInstance();
    // Why later launches cannot hand their reopen to this host; empty when they can. Set before the
    // host's queue starts and never again, so any thread may read it.
    QString soleInstanceProblem() const { return singleInstance_.unavailableReason(); }
    // Asks the delegate and ends the process when it answers now; a later answer waits for
    // replyToApplicationShouldTerminate.
    void terminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool terminationPending() const { return terminationPending_; }
    // Hides the application's windows, the status window and its sheets; the tray icon stays, so there
    // is always a way back. The next activation (a reopen, or bringing a window forward) shows them again.
    void hide();
    // Shows what hide() hid, then brings the active window forward.
    void activateIgnoringOtherApps();
    // The informational kind: the desktop marks the window for a moment, then lets it be.
    void requestUserAttention(QWidget* window);
    // Whether a tray icon shows now. Without one (a desktop with no system tray), the status window is
    // the only way back to the application and to its Quit.
    bool hasVisibleTrayIcon() const;
    void setTrayToolTip(const QString& text);
    // Opens url in the default browser exactly as written (see BrowserOpener).
    bool openURL(const QString& url, const QString& pageFolder) { return browser_.open(url, pageFolder); }

    // Ends the process with a status. Replaceable so that tests can watch instead of exiting.
    std::function<void(int)> endProcess;

  private:
    void installTrayIcon();
    void unhide();

    bool interactive_;
    std::unique_ptr<QCoreApplication> qtApplication_;
    std::map<QString, QVariant> defaults_;
    ApplicationDelegate* delegate_ = nullptr;
    QMenuBar* mainMenu_ = nullptr;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::vector<QPointer<QWidget>> hidden_;
    bool terminationPending_ = false;
    BrowserOpener browser_;
    SingleInstance singleInstance_;
};
