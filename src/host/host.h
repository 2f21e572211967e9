#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/host_log.h"
#include "host/status_model.h"
#include "platform/application.h"
#include "platform/locked.h"
#include "platform/serial_queue.h"
#include "platform/url_opener.h"
#include "supervision/core_road.h"
#include "supervision/runner.h"
#include "ui/host_commands.h"
#include "ui/host_state.h"
#include "ui/host_view.h"

class QFileSystemWatcher;
class SignalSource;

// Which credential file is stored now: a new one is a new file.
struct CredentialIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t changedSeconds = 0;
    long changedNanoseconds = 0;
    bool operator==(const CredentialIdentity&) const = default;
};

// What a host is made with; init() reads it from the environment and the executable's place.
struct HostSetup {
    bool headless = false;
    QString bundlePath;
    // The runner, <bundle>/Contents/MacOS/pelmora unless a test names another.
    QString runnerPath;
    // Started at login: no browser until the first start ends, and the window only where no tray leads
    // back to it.
    bool quietStart = false;
    // How the road starts the runner and the core: the system's posix_spawn unless a test gives a
    // stand-in.
    std::shared_ptr<ProgramLauncher> launcher{};
    // How the host talks to the core: the loopback client unless a test gives a fake.
    std::shared_ptr<CoreLink> coreLink{};
    // How the host opens the Control Center in the browser: the application's browser opener unless a
    // test gives a stand-in.
    std::shared_ptr<UrlOpener> urlOpener{};
};

// The host: the operations that start, supervise and stop the core and tell the user how it goes. Its
// state lives in owned parts, each with its own rules for threads: the road (the core process and the
// loopback client, walked on work; the host forwards its operations to it and hears back as RoadHost),
// the status model (what the window and the tray present) and the log. Steps that wait run on `work`; what
// the screen shows goes through the view, the desktop module's status window or nothing when headless.
class PLHost : public ApplicationDelegate,
               public HostCommands,
               public RoadHost,
               public std::enable_shared_from_this<PLHost> {
  public:
    static std::shared_ptr<PLHost> init() { return init(setupFromEnvironment()); }
    static std::shared_ptr<PLHost> init(HostSetup setup);
    // Headless when PELMORA_HEADLESS is not empty, quiet when PELMORA_AT_LOGIN is not and there is a
    // display; the bundle is the one this executable lies in.
    static HostSetup setupFromEnvironment();
    ~PLHost() override;

    bool headless() const { return setup_.headless; }
    const QString& bundlePath() const { return setup_.bundlePath; }
    const QString& runnerPath() const { return setup_.runnerPath; }
    // Set before the application runs, and kept for the host's life.
    void setView(std::shared_ptr<HostView> view) { view_ = std::move(view); }

    // --- host shell ---
    void setState(HostState newState) override;
    void log(const QString& message) override { log_.write(message); }
    // The login item: whether the session starts the host at login, read from its entry each time.
    bool startsAtLogin() const override;
    void setStartAtLogin(bool enabled) override;
    void installSignals();

    // Application delegate.
    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool applicationSupportsSecureRestorableState() override;
    TerminateReply applicationShouldTerminate() override;
    void applicationLostDisplay() override;
    void applicationReplacedBy(const QString& version) override;

    // --- core supervision ---
    // outputCut, when given, tells whether the settings went past what the host reads of them.
    int32_t runLauncher(const QString& mode, QString* output, QString* error, bool* outputCut = nullptr);
    bool prepare();
    HealthResult health();
    void begin();
    // The launch's start: begins the road while the rest of the launch comes up (the tray icon, the
    // menus, the window). With a window, the road's ends (the opening, a failure shown) wait until
    // applicationDidFinishLaunching has installed it. Main thread, once the view is set and the signals
    // are installed, before the event loop runs.
    void beginWhileLaunching();
    void startCore();
    void stopCore();
    void reopen() override;
    void retryFromButton() override;
    // The start-up's last step: the core proved itself and gave a code.
    void coreIsReadyWithCode(const SecretText& code) override;
    void failWithStatus(int32_t status, const QString& title, const QString& message) override;
    void failWithStatus(int32_t status, const QString& launcherMessage) override;

    // --- loopback service ---
    std::optional<SecretText> requestCode(QString* reason) { return road_.loopback().requestCode(reason); }
    // For another browser or a browser over SSH: proves the running core as a start does and prints the
    // Control Center's address with a fresh code on standard output. Never starts a core or opens a
    // browser. The process's exit status: 0, 69 without a proven core, or the runner's failure.
    int printSignInLink();
    // For a server without a window: asks for a passphrase twice on the terminal, without echo, and sets
    // up write access with it as the sheet does; a running Pelmora then restarts the core it started so
    // that the core takes it. The process's exit status: 0, or why not (the command's own, 65, 66, 71).
    int setUpWriteAccessFromTerminal();
    void openControlCenterWithCode(const SecretText& code);
    void openControlCenter();
    void removeLeftoverPage();

    // --- status window and failures ---
    // The view shows the state and what goes with it as they are when the main thread gets to it; from
    // any thread.
    void present() override;
    HostState hostState() const override { return status_.state(); }
    bool startsQuietly() const override { return status_.quietStart(); }
    void askForAttention();
    void askForAttentionAgain();
    QString diagnostics() const override;

    // --- write access ---
    void setUpWriteAccess() override;
    // A new passphrase in place of the one set up: a forgotten one, or one to change.
    void setUpWriteAccessAgain() override;
    // What the user chose, typed twice, in the sheet of that kind.
    void passphraseChosen(SecretText passphrase, SecretText again, PassphraseSheet sheet) override;
    void provisionWithSecret(const QString& secret, PassphraseSheet sheet);

  private:
    // Tests arrange a scene through the parts that the road would take long to reach.
    friend class HostParts;

    explicit PLHost(HostSetup setup);
    // Runs task on work while this host still exists.
    void onWork(std::function<void(PLHost&)> task);
    // The road's way to the host.
    std::weak_ptr<RoadHost> weakHost() override { return weak_from_this(); }
    void runOnWork(std::function<void()> step) override;
    void settingsTaken(const RunnerSettings& settings) override;
    void adoptSettings(const RunnerSettings& settings);
    // Told in the log once the settings name it: what went wrong while the host was set up. Main thread,
    // before the event loop runs.
    void noteSetUpProblem(const QString& problem) { setUpProblems_.push_back(problem); }
    void onSignal(int signalNumber, std::function<void()> handler);
    void finishTermination();
    // The road's ends wait here, on work, while the launch still holds them; the launch lets them go
    // once the window is there, or when the display went away before it was.
    void waitForTheLaunch();
    void endTheLaunch();
    // The browser's answer to an opening, on the main thread: empty when it took the page, else why not.
    void browserOpened(const QString& failure);
    // An action's outcome, with the state unchanged: shown, and the user's attention asked for.
    void tellNotice(const QString& notice);
    // Whether a write-access credential is stored in the data folder now.
    bool writeAccessExists() const;
    // The credential that a core about to start will read, or that the host stored itself, is taken.
    void noteCredentialTaken() override;
    // Watches the data folder for a credential stored by anything but this host (main thread; from any).
    void watchCredential();
    // On work: a credential stored meanwhile is taken as the sheet's would be.
    void credentialMayHaveChanged();
    // A command's settings from the runner; the status it ends with, said on standard error, when none.
    std::optional<int> takeSettingsForCommand();
    // Whether the core on the port reports the credential of that fingerprint within a few seconds.
    bool waitForTheCoreToTake(const QString& fingerprint);
    void provisioningSucceeded(const QString& fingerprint);

    const HostSetup setup_;
    std::unique_ptr<SerialQueue> work_;
    std::shared_ptr<HostView> view_;
    HostLog log_;
    StatusModel status_;
    // After the log and the model, which it reports to, and so ended before them.
    CoreRoad road_;
    std::vector<std::unique_ptr<SignalSource>> signalSources_;
    QStringList setUpProblems_;
    CredentialIdentity storedCredential() const;
    Locked<CredentialIdentity> takenCredential_;
    // The main thread's; the application owns it.
    QFileSystemWatcher* credentialWatcher_ = nullptr;
    // Headless, the first failure's report is the one on standard error; its exit is already posted.
    std::atomic<bool> headlessReportWritten_{false};
    // Whether the launch still holds the road's ends back.
    std::mutex launchLock_;
    std::condition_variable launchEnded_;
    bool launching_ = false;
};
