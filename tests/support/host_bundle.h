#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

#include "platform/child_process.h"

// A bundle of the test's own, X/Contents/MacOS, holding a copy of the built host (with the bundle's
// shared library and desktop module) next to a runner that the test writes (usually a shell script),
// plus folders for the log and a home.
class HostBundle {
  public:
    HostBundle();
    QString root() const { return dir_.path(); }
    QString bundle() const { return dir_.path() + "/X"; }
    QString macos() const { return bundle() + "/Contents/MacOS"; }
    QString host() const { return macos() + "/pelmora-host"; }
    QString home() const { return dir_.path() + "/home"; }
    // The fake runners' log paths, or the real runner's once the bundle uses the real companions.
    QString logPath() const { return logFolder() + (realCompanions_ ? "/pelmora.log" : "/host.log"); }
    QString coreLogPath() const { return logFolder() + "/core.log"; }

    // Writes an executable runner script: the body follows "#!/bin/sh\n".
    void writeRunner(const QString& body) const;
    // A runner whose "prepare" runs prepareBody, then prints valid settings for port, with this bundle's
    // log paths, and whose "core" mode runs coreBody.
    void writeSettingsRunner(long port, const QString& coreBody = "exit 0",
                             const QString& prepareBody = {}) const;
    // Copies the real runner, provisioning command and core of the build into this bundle.
    void useRealCompanions() const;
    QString readLog() const;
    // The host log's messages, without their timestamps.
    QStringList logMessages() const;
    // A fresh file name in the bundle's folder, for a process's standard output or error.
    QString nextOutputFile() const { return root() + "/output-" + QString::number(++outputFiles_) + ".txt"; }

  private:
    QString logFolder() const {
        return realCompanions_ ? home() + "/.local/state/pelmora" : dir_.path() + "/logs";
    }

    QTemporaryDir dir_;
    mutable bool realCompanions_ = false;
    mutable int outputFiles_ = 0;
};

// The host running headless from a bundle, its standard output and error kept in files.
class HostProcess {
  public:
    // extraEnvironment entries replace the base's ("KEY=value"), or remove it ("KEY").
    HostProcess(const HostBundle& bundle, const QStringList& extraEnvironment = {},
                const QString& executable = {}, const QStringList& arguments = {});
    ~HostProcess();
    bool started() const { return child_ != nullptr; }
    pid_t pid() const { return child_ ? child_->pid() : 0; }
    bool running() const { return child_ && child_->isRunning(); }
    void signal(int signalNumber) const;
    // Waits up to seconds for the end; false if it is still running then (it is killed).
    bool waitForExit(double seconds);
    int exitStatus() const { return child_ ? child_->terminationStatus() : -1; }
    std::string standardError() const;
    std::string standardOutput() const;
    // Waits until the host log holds a line containing text; false after seconds.
    bool waitForLog(const QString& text, double seconds) const;

  private:
    const HostBundle& bundle_;
    QString errorFile_;
    QString outputFile_;
    std::shared_ptr<ChildProcess> child_;
};

// The base environment for a headless host: this process's own, with HOME and the XDG folders moved
// into the bundle's folder and any proxy or mode variable removed.
QStringList headlessEnvironment(const HostBundle& bundle);

// The Control Center's page path for this build: every dot of the version written %2E.
QString expectedPagePath();

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
long freeLoopbackPort();

// The value that an environment ("KEY=value" entries) gives name; empty when it gives none.
QString valueIn(const QStringList& environment, const QString& name);

// The fake core of the tests, started by the test itself (so the host finds it already running).
class FakeCore {
  public:
    FakeCore(const HostBundle& bundle, long port, const QStringList& options);
    ~FakeCore();
    bool isRunning() const { return child_ && child_->isRunning(); }
    bool listening() const { return listening_; }

  private:
    std::shared_ptr<ChildProcess> child_;
    bool listening_ = false;
};

// The command line that runs the fake core, for a runner script's mode "core".
QString fakeCoreCommand(long port, const QString& options);
// The messages of a host log file, without their timestamps.
QStringList logMessagesIn(const QString& path);
// The process ids of the cores that the bundle's host started, in order, from its log.
QStringList ownedCorePids(const HostBundle& bundle);
// Writes an executable script of the owner's.
void writeScript(const QString& path, const QByteArray& content);

// Waits up to seconds for the child to end; kills it and answers false if it still runs then.
bool waitForExitOrKill(ChildProcess& child, double seconds);
// Polls condition every 20 ms for up to seconds, running no events; whether it held. For what other
// processes or threads do (settleUntil also runs this process's main thread).
bool waitUntil(const std::function<bool()>& condition, double seconds);
// Whether something accepts connections on 127.0.0.1 at the port right now.
bool acceptsConnections(long port);
// Whether something accepts connections on the port, waiting up to seconds for it.
bool waitForListener(long port, double seconds);
