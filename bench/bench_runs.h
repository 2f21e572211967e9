#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/child_process.h"
#include "support/host_bundle.h"

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to);

// Where one start is measured: a fresh bundle of the build's host with the real companions, a fresh
// home and a fresh loopback port, so that no run finds what an earlier one left.
class Scene {
  public:
    Scene();
    const HostBundle& bundle() const { return bundle_; }
    long port() const { return port_; }
    QString logPath() const { return bundle_.logPath(); }
    // A headless host's environment here (runner and core get it too, through the host).
    QStringList headless() const;
    // An interactive host's environment on a display (its entries from VirtualDisplay::environment):
    // a private runtime folder for the reopen socket, and an xdg-open first on PATH that opens nothing.
    QStringList interactive(const QStringList& display) const;
    // Puts a runner in front of the real one that sleeps before it prints the settings or becomes the
    // core; 0 sleeps not at all, so every point of a sweep pays the same extra exec.
    void slowDown(double prepareSeconds, double coreSeconds) const;
    // A fresh path for a bare program's first-pass file.
    QString nextReadyFile() const { return bundle_.nextOutputFile(); }

  private:
    HostBundle bundle_;
    long port_;
};

// Starts program (all streams the null device) with the entries of environment, where a later
// "KEY=value" replaces an earlier one and a bare "KEY" removes it.
std::shared_ptr<ChildProcess> launch(const QString& program, const QStringList& arguments,
                                     const QStringList& environment);
// SIGTERM, then the time until the process has been reaped.
double stopAndTime(ChildProcess& process);

// When the log at path held count lines that contain text; none by the deadline.
std::optional<Clock::time_point> waitForLogLines(const QString& path, const QString& text, int count,
                                                 Clock::time_point deadline);
// When the file at path was there; none by the deadline.
std::optional<Clock::time_point> waitForFile(const QString& path, Clock::time_point deadline);

// A headless host from exec to its "opening" line and to the ready line on its standard output, then
// its peak memory and its quit (SIGTERM until reaped).
struct HostStart {
    double toOpening = 0;
    double toReadyLine = 0;
    double quit = 0;
    long peakKiB = 0;
};
std::optional<HostStart> startAndQuitHost(const Scene& scene, const QStringList& environment,
                                          QString* reason);

// The core as the host starts it (the runner in mode "core"), timed from exec until its key file is
// there and /health answers 200.
struct RunningCore {
    std::shared_ptr<ChildProcess> process;
    double toReady = 0;
};
std::optional<RunningCore> startCore(const Scene& scene, QString* reason);

// The runner in mode "prepare" from exec to its end, its settings read from a pipe as the host does.
std::optional<double> timePrepare(const Scene& scene, QString* reason);

// One handshake and one provisioning request with the host's own code, against the core in the scene.
struct SessionTimes {
    double handshake = 0;
    double provisioning = 0;
};
std::optional<SessionTimes> timeSession(const Scene& scene, QString* reason);

// A bare program from exec to its event loop's first pass, then its peak memory once it has settled.
struct BareRun {
    double toFirstPass = 0;
    long peakKiB = 0;
};
std::optional<BareRun> runBare(const QString& program, const Scene& scene, const QStringList& environment,
                               QString* reason);
// The bare programs built beside the bench: Qt Core alone, and the two linked as the host is.
QString bareCoreProgram();
QString linkedBareCoreProgram();
QString bareWindowProgram();

// How long a started process is left alone before its memory is read or it is ended: the host has
// written "opening" but may still be finishing that step.
constexpr std::chrono::milliseconds kSettle{150};
// Longer than any start measured here may take.
constexpr std::chrono::seconds kPatience{20};
