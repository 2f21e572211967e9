#pragma once

#include <sys/un.h>

#include <QByteArray>
#include <QString>

#include <optional>

// What a launcher gave a launch to bring its window forward with: a Wayland compositor's activation
// token, and an X11 startup notification's id. Empty when it gave none.
struct LaunchTokens {
    QByteArray activationToken;
    QByteArray startupId;

    // This process's own, from XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID.
    static LaunchTokens ofThisLaunch();
};

// What a launch asks of the host that runs, over the socket: a reopen, then a line for the launch's
// version and one for each token, then an empty line. The host answers kReopened, or kReplaced when the
// launch is of another version.
struct ReopenRequest {
    LaunchTokens tokens;
    // Empty from a launch that did not say (an earlier version's).
    QByteArray version;
};
inline constexpr char kReopened[] = "ok\n";
inline constexpr char kReplaced[] = "replaced\n";
// Far more than a reopen with its tokens takes; a sender of more is not a launch of ours.
inline constexpr qsizetype kLargestReopenRequest = 4096;
// The tokens and version of a whole request; none when it is not a reopen.
std::optional<ReopenRequest> readReopenRequest(const QByteArray& request);
// The address of the socket at path, for the launch that connects and the host that listens; none when
// the path is too long for a socket.
std::optional<sockaddr_un> launchSocketAddress(const QString& path);

// One interactive host per user: a launch first hands a reopen to the one that runs, and ends. It needs
// nothing of the GUI toolkit, so a second launch ends before it loads any of it. The socket lives in a
// folder private to the user, so no other account can send or take a reopen.
//
// Launches claim one at a time, under a lock beside the socket that a claim holds until it ends, so two
// at the same instant cannot both find no host and both stay: the launch that stays listens on
// socketPath() (SingleInstance, in the desktop module) before its claim ends.
class LaunchClaim {
  public:
    // Hands a reopen, with this launch's tokens, to the host that runs: then handedOver(). A host that
    // takes the reopen but does not answer within 2 s is told on standard error, and the launch ends
    // here with 69 (EX_UNAVAILABLE). A launch of another version (an update installed while the host
    // ran) is not swallowed: the host that runs quits, and the claim waits until it has ended.
    explicit LaunchClaim(const LaunchTokens& tokens);
    ~LaunchClaim();
    LaunchClaim(const LaunchClaim&) = delete;
    LaunchClaim& operator=(const LaunchClaim&) = delete;

    // Whether this process should end: a running host took its reopen, or the host of another version
    // that quit for it had not ended within the wait.
    bool handedOver() const { return handedOver_; }
    // Whether a host of another version quit for this launch. The launch learns it from that host's own
    // answer, so it holds whatever became of either (no note is left on disk that a launch which never
    // started would leave for a later one to misread).
    bool tookOverFromAnotherVersion() const { return tookOver_; }
    // Where the launch that stays listens; empty, with the reason, when no private folder can be had.
    const QString& socketPath() const { return socketPath_; }
    const QString& unavailableReason() const { return unavailableReason_; }

    // The socket's path, or empty with the reason: in the session's runtime folder ($XDG_RUNTIME_DIR)
    // when there is one, else in the user's own state folder, never in a shared folder that another
    // account could take first.
    static QString socketPathFor(QString* reason);

  private:
    int lock_ = -1;
    bool handedOver_ = false;
    bool tookOver_ = false;
    QString socketPath_;
    QString unavailableReason_;
};
