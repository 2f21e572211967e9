#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// What a launcher gave a launch to bring its window forward with: a Wayland compositor's activation
// token, and an X11 startup notification's id. Empty when it gave none.
struct LaunchTokens {
    QByteArray activationToken;
    QByteArray startupId;

    // This process's own, from XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID.
    static LaunchTokens ofThisLaunch();
};

// One interactive host per user: a later launch hands a reopen to the one that runs and ends. The
// socket lives in a folder private to the user, so no other account can send or take a reopen.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // Hands a reopen, with this launch's tokens, to the host that runs and answers false; or, when no
    // host listens, takes the socket so that onReopen runs on the main thread for every later launch,
    // with that launch's tokens, and answers true. A host that takes the reopen but does not answer
    // within 2 s is told on standard error, and the launch ends with 69 (EX_UNAVAILABLE). Launches do
    // this one at a time, under a lock beside the socket, so two at the same instant cannot both find
    // no host and both stay. A host that later launches cannot reach still runs, with the reason in
    // unavailableReason().
    //
    // A launch of another version (an update installed while the host ran) is not swallowed: the host
    // that runs is told onReplaced with that version and quits, and the launch waits until it has ended,
    // then takes the socket and starts in its place.
    bool claim(const LaunchTokens& tokens, const std::function<void(const LaunchTokens&)>& onReopen,
               const std::function<void(const QString& version)>& onReplaced);
    QString unavailableReason() const { return unavailableReason_; }
    // Whether claim() took the socket from a host of another version that quit for this launch. The
    // launch learns it from that host's own answer, so it holds whatever became of either (no note is
    // left on disk that a launch which never started would leave for a later one to misread).
    bool tookOverFromAnotherVersion() const { return tookOver_; }
    // The socket's path, or empty with the reason when no private folder can be had: in the session's
    // runtime folder ($XDG_RUNTIME_DIR) when there is one, else in the user's own state folder, never in
    // a shared folder that another account could take first.
    static QString socketPath(QString* reason);
    // Takes the socket's file away as the host ends, so that nothing of a host that quit is left behind.
    void removeSocket() const;

  private:
    void listen(const QString& path, const std::function<void(const LaunchTokens&)>& onReopen,
                const std::function<void(const QString& version)>& onReplaced);

    QLocalServer* server_ = nullptr;
    // The socket that this host listens on; empty while it listens on none.
    QString listening_;
    QString unavailableReason_;
    bool tookOver_ = false;
};
