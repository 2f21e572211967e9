#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>

#include "platform/browser.h"
#include "platform/url_opener.h"

class LaunchClaim;
class QCoreApplication;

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
    virtual TerminateReply applicationShouldTerminate() = 0;
    // The display went away under the application, which must end now: called once, on whichever
    // thread noticed, and returns only once what must not outlive the application has been stopped.
    virtual void applicationLostDisplay() {}
    // A launch of another version of the application (an update installed while this one ran) takes
    // over: this one quits, as any quit does, so that the launch can start in its place.
    virtual void applicationReplacedBy(const QString& version) = 0;
};

// The one application object: an event loop with the delegate calls and the termination protocol. This
// one needs no display and shows nothing; the desktop's (DesktopApplication) adds windows, the tray icon
// and the single-instance hand-off.
class Application {
  public:
    Application(int& argc, char** argv);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The shared application object, or none before it is created.
    static Application* shared();

    bool isInteractive() const { return interactive_; }
    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
    virtual void setActivationPolicy(ActivationPolicy) {}

    // Runs the event loop; the delegate hears of the finished launch from within it.
    int run();
    // A reopen request (tray icon click, a second launch): the delegate decides what it does.
    void reopen();
    // This launch stays, as claim found (no host of this user's ran): it takes later launches' reopens
    // where the platform has such hand-offs. While the claim lasts, later launches wait for this.
    virtual void becomeSoleInstance(const LaunchClaim&) {}
    // Why later launches cannot hand their reopen to this host; empty when they can. Set before the
    // host's queue starts and never again, so any thread may read it.
    virtual QString soleInstanceProblem() const { return {}; }
    // Asks the delegate and ends the process when it answers now; a later answer waits for
    // replyToApplicationShouldTerminate.
    void terminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool terminationPending() const { return terminationPending_; }
    // Whether a tray icon shows now. Without one (a desktop with no system tray, or no desktop at all),
    // the status window is the only way back to the application and to its Quit.
    virtual bool hasVisibleTrayIcon() const { return false; }
    // The default browser's opener, which hands the browser the launch's activation token; its pages go
    // when the process ends through endProcess. Main thread only.
    UrlOpener& browser() { return browser_; }

    // Ends the process with a status. Replaceable so that tests can watch instead of exiting.
    std::function<void(int)> endProcess;

  protected:
    // For the desktop's application, which brings its own Qt application object.
    Application(std::unique_ptr<QCoreApplication> qtApplication, bool interactive);
    ApplicationDelegate* delegate() const { return delegate_; }
    QCoreApplication* qtApplication() const { return qtApplication_.get(); }
    // Activates the application for a reopen; whether one of its windows shows then.
    virtual bool activateForReopen() { return false; }
    // The launch's activation token for the browser that an opening brings up, when no window of the
    // application takes it; empty when there is none.
    virtual QByteArray activationTokenForBrowser() { return {}; }

  private:
    bool interactive_;
    std::unique_ptr<QCoreApplication> qtApplication_;
    ApplicationDelegate* delegate_ = nullptr;
    bool terminationPending_ = false;
    BrowserOpener browser_{[this] { return activationTokenForBrowser(); }};
};

// The system's way to open a URL: the application's browser opener, found at each opening, since a host
// is made apart from the application. Without an application nothing opens and no outcome comes.
class SystemUrlOpener final : public UrlOpener {
  public:
    void open(SecretText url, const QString& pageFolder, Outcome outcome) override {
        if (Application* app = Application::shared())
            app->browser().open(std::move(url), pageFolder, std::move(outcome));
    }
};
