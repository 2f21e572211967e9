#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A session manager of the X session protocol (XSMP), on a thread of its own, as a desktop's runs: the
// programs given its address in SESSION_MANAGER register with it, and endSession() asks each of them to
// save itself before the session ends, as a logout does. It accepts clients on this machine's local
// transport only.
class SessionManager {
  public:
    SessionManager();
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Whether it listens; why not in failure().
    bool started() const { return failure_.isEmpty(); }
    QString failure() const { return failure_; }
    // The value of SESSION_MANAGER for its clients.
    QString address() const { return address_; }
    // Waits up to seconds until a client has registered.
    bool waitForClient(double seconds) const;
    // Tells every registered client that the session ends (a save-yourself with shutdown, in which a
    // client may interact), as at a logout.
    void endSession();

    struct State;

  private:
    void run();

    QString failure_;
    QString address_;
    std::unique_ptr<State> state_;
    std::thread thread_;
};
