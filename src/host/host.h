#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log_file.h"
#include "ui/host_state.h"
#include "ui/host_commands.h"
#include "ui/host_view.h"
#include "host/locked.h"
#include "platform/application.h"
#include "platform/child_process.h"
#include "platform/serial_queue.h"
#include "service/loopback.h"

class SignalSource;

// What one /health probe found on the port.
enum HealthResult { HealthReady = 0, HealthAbsent = 1, HealthOther = 2 };

// The one object that holds the host's whole state. Each subsystem's folder defines its own methods.
// Fields written on `work` and read on the main thread are atomics or sit behind a short lock. It shows
// what it does through its view: the desktop module's status window, or nothing when headless.
class PLHost : public ApplicationDelegate,
               public HostCommands,
               public std::enable_shared_from_this<PLHost> {
  public:
    static std::shared_ptr<PLHost> init();
    ~PLHost() override;

    // --- fields ---
    bool headless = false;
    // Set before the application runs, and kept for the host's life.
    std::shared_ptr<HostView> view;
    QString bundlePath;
    QString runnerPath;
    Locked<QString> version;
    Locked<QString> dataPath;
    Locked<QString> logPath;
    Locked<QString> corelogPath;
    LogWriter logWriter{"host"};
    std::atomic<int64_t> port{0};
    std::atomic<HostState> state{PREPARING};
    std::atomic<CoreOwnership> ownership{CoreOwnership::none};
    std::atomic<int32_t> corePid{0};
    Locked<std::shared_ptr<ChildProcess>> coreTask;
    std::atomic<bool> stopping{false};
    std::unique_ptr<SerialQueue> work;
    std::vector<std::unique_ptr<SignalSource>> signalSources;
    // What went wrong while the host was set up, before its log existed; written on the main thread
    // before the event loop runs, and told in the log once the settings name it.
    QStringList setUpProblems;
    std::atomic<int32_t> expectedExitPid{0};
    std::atomic<int32_t> errorStatus{0};
    Locked<QString> errorTitle;
    Locked<QString> errorMessage;
    Locked<QString> credentialAccount;
    Locked<QString> notice;
    std::atomic<bool> attentionAsked{false};
    Locked<QString> provisionedFingerprint;
    Locked<QString> sessionToken;
    // The last opening of the Control Center failed; the window says so until one succeeds.
    std::atomic<bool> browserFailed{false};
    // Started at login (PELMORA_AT_LOGIN): until the first start ends, ready or failed, the host opens
    // no browser and shows its window only where no tray icon leads back to it.
    std::atomic<bool> quietStart{false};

    // --- host shell ---
    void setState(HostState newState);
    void log(const QString& message);
    // The login item: whether the session starts the host at login, read from its entry each time.
    bool startsAtLogin() const override;
    void setStartAtLogin(bool enabled) override;
    void installSignals();
    void onSignal(int signalNumber, std::function<void()> handler);
    void finishTermination();

    // Application delegate.
    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool applicationSupportsSecureRestorableState() override;
    TerminateReply applicationShouldTerminate() override;
    void applicationLostDisplay() override;
    void applicationReplacedBy(const QString& version) override;

    // --- core supervision ---
    std::vector<std::string> environmentForMode(const QString& mode) const;
    // outputCut, when given, tells whether the settings went past what the host reads of them.
    int32_t runLauncher(const QString& mode, QString* output, QString* error, bool* outputCut = nullptr);
    // Why the runner's settings could not be taken: the runner's own failure (its status and standard
    // error), or settings that are not usable (a status, title and message).
    struct SettingsFailure {
        int32_t status = 0;
        QString runnerError;
        QString title;
        QString message;
    };
    // The runner's settings into port, version and the paths, without a word in the log.
    std::optional<SettingsFailure> takeSettings();
    bool prepare();
    HealthResult health();
    void begin();
    void useRunningCore();
    void refuseUnprovenCore(const QString& reason);
    void startCore();
    void coreEnded(const std::shared_ptr<ChildProcess>& task);
    void stopCore();
    void reopen() override;
    void retryFromButton() override;

    // --- loopback service ---
    LoopbackSession session() const;
    std::optional<QJsonObject> getJSON(const QString& path, int64_t* status,
                                       std::optional<LoopbackError>* error);
    std::optional<QJsonObject> requestJSON(const QString& method, const QString& path,
                                           const std::optional<QJsonObject>& body, bool withSession,
                                           int64_t* status, std::optional<LoopbackError>* error);
    std::optional<QString> requestCode(QString* reason);
    QString pagePath() const;
    QString controlCenterURL() const;
    QString controlCenterURLWithCode(const QString& code) const;
    // For another browser or a browser over SSH: proves the running core as a start does and prints the
    // Control Center's address with a fresh code on standard output. Never starts a core or opens a
    // browser. The process's exit status: 0, 69 without a proven core, or the runner's failure.
    int printSignInLink();
    void coreIsReadyWithCode(const QString& code);
    void openControlCenterWithCode(const QString& code);
    // The browser's answer to an opening, on the main thread: empty when it took the page, else why not.
    void browserOpened(const QString& failure);
    void openControlCenter();
    void removeLeftoverPage();

    // --- status window and failures ---
    // The view shows the state and what goes with it as they are now.
    void present() override;
    HostState hostState() const override { return state; }
    bool startsQuietly() const override { return quietStart; }
    void askForAttention();
    void askForAttentionAgain();

    // --- write access ---
    void setUpWriteAccess() override;
    // A new passphrase in place of the one set up: a forgotten one, or one to change.
    void setUpWriteAccessAgain() override;
    // What the user chose, typed twice, in the sheet of that kind; both texts are wiped here.
    void passphraseChosen(QString passphrase, QString again, PassphraseSheet sheet) override;
    void provisionWithSecret(const QString& secret, PassphraseSheet sheet);
    // Whether a write-access credential is stored in the data folder now.
    bool writeAccessExists() const;
    void failWithStatus(int32_t status, const QString& title, const QString& message);
    void failWithStatus(int32_t status, const QString& launcherMessage);
    QString diagnostics() const override;

  private:
    PLHost() = default;

    // Starting a core and quitting meet here: a start spawns and records its core under this lock, and a
    // quit decides under it, so a quit either finds the starting core as owned or came first, and then
    // nothing starts.
    std::mutex lifecycle_;
    // Headless, the first failure's report is the one on standard error; its exit is already posted.
    std::atomic<bool> headlessReportWritten_{false};
};
