#pragma once

#include <QString>

#include <memory>
#include <string>

#include "platform/child_process.h"
#include "support/host_bundle.h"
#include "support/other_account.h"

// Pelmora Core started as the host starts it: the bundle's real runner in mode "core" (which execs the
// core), all three streams the null device unless its standard error is kept, with the bundle's home
// and XDG folders; as another account when one is given (the bundle's folder must be that account's).
class CoreProcess {
  public:
    enum class StandardError { dropped, kept };
    CoreProcess(const HostBundle& bundle, long port, const ScratchAccount* account = nullptr,
                StandardError error = StandardError::dropped);
    ~CoreProcess();
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    pid_t pid() const { return child_ ? child_->pid() : 0; }
    QString keyFile() const { return keyFile_; }
    QString logText() const;
    // Waits until the key file is there and the port takes connections; false when the core ended
    // first or seconds passed.
    bool waitUntilListening(double seconds) const;
    void signal(int signalNumber) const;
    // The exit status, or -1 when it still ran after seconds (it is killed then).
    int waitForExit(double seconds);
    // What a core whose standard error is kept wrote there, once it has ended.
    std::string standardError() const;

  private:
    long port_;
    QString keyFile_;
    QString logPath_;
    std::shared_ptr<ChildProcess> child_;
};
