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
    // Takes the socket for this host; onReopen runs on the main thread for every later launch.
    bool listen(const std::function<void()>& onReopen);
    // The socket's path, or empty when no private folder can be had.
    static QString socketPath();

  private:
    QLocalServer* server_ = nullptr;
};
