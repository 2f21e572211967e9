#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "platform/launch_claim.h"

class QSocketNotifier;

// The host's side of the one interactive host per user: the launch that stayed listens at its claim's
// socket for the reopens that later launches hand it. Plain sockets on the main thread's event loop, as
// the launch's side is: a host needs nothing of Qt Network, nor the libraries it brings.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // Takes the socket that claim found free, so that onReopen runs on the main thread for every later
    // launch, with that launch's tokens; a later launch of another version is answered that it replaces
    // this host, and onReplaced runs with its version. Called while the claim still holds later launches
    // back. A host that later launches cannot reach still runs, with the reason in unavailableReason().
    void listen(const LaunchClaim& claim, const std::function<void(const LaunchTokens&)>& onReopen,
                const std::function<void(const QString& version)>& onReplaced);
    QString unavailableReason() const { return unavailableReason_; }
    // Whether the claim took the socket from a host of another version that quit for this launch.
    bool tookOverFromAnotherVersion() const { return tookOver_; }
    // Takes the socket's file away as the host ends, so that nothing of a host that quit is left behind.
    void removeSocket() const;
    ~SingleInstance() override;

  private:
    void acceptLaunches();

    int listener_ = -1;
    QSocketNotifier* accepting_ = nullptr;
    std::function<void(const LaunchTokens&)> onReopen_;
    std::function<void(const QString&)> onReplaced_;
    // The socket that this host listens on; empty while it listens on none.
    QString listening_;
    QString unavailableReason_;
    bool tookOver_ = false;
};
