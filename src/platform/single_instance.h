#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// One interactive host per user: a later launch hands a reopen to the one that runs and ends. The
// socket lives in a folder private to the user, so no other account can send or take a reopen.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // Hands a reopen to a host that already runs; true when one took it.
    static bool handToRunningInstance();
    // Takes the socket for this host; onReopen runs on the main thread for every later launch. False,
    // with the reason in unavailableReason(), when later launches cannot reach this host.
    bool listen(const std::function<void()>& onReopen);
    QString unavailableReason() const { return unavailableReason_; }
    // The socket's path, or empty with the reason when no private folder can be had: in the session's
    // runtime folder ($XDG_RUNTIME_DIR) when there is one, else in the user's own state folder, never in
    // a shared folder that another account could take first.
    static QString socketPath(QString* reason);

  private:
    QLocalServer* server_ = nullptr;
    QString unavailableReason_;
};
