/*
 * Starts the programs under measurement and turns what they visibly do into milliseconds. A Scene
 * supplies the paths, the port and the list of environment entries, which optionsFor reduces to a
 * child's final options. A measurement takes its start time just before the launch, waits for a
 * sign such as a log line, a line on a pipe, a file or an HTTP answer, and takes the difference on
 * the steady clock. A measurement that fails returns nothing and explains itself through reason.
 * timeSession starts no process of its own, so startCore has to have succeeded on the same scene
 * and its core must still be running.
 */
#include "bench_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/wake_up.h"
#include "service/loopback.h"
#include "support/file_facts.h"
#include "support/process_facts.h"
#include "support/scoped_home.h"

// Keeps fractions, so 1500 microseconds come out as 1.5; it is negative when to lies before from.
double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

Scene::Scene() : port_(freeLoopbackPort()) {
    bundle_.useRealCompanions();
}

// The port entry stands last, so in optionsFor it replaces any PELMORA_PORT the bundle's own list
// may hold.
QStringList Scene::headless() const {
    return headlessEnvironment(bundle_) + QStringList{"PELMORA_PORT=" + QString::number(port_)};
}

// Order matters, because optionsFor applies the entries one after another: the bare
// "PELMORA_HEADLESS" can only remove the variable after headless() has listed it, and the private
// runtime folder wins over one named in display.
QStringList Scene::interactive(const QStringList& display) const {
    const QString bin = bundle_.root() + "/bin";
    const QString run = bundle_.root() + "/run";
    QDir().mkpath(bin);
    QDir().mkpath(run);
    ::chmod(run.toUtf8().constData(), 0700);
    writeScript(bin + "/xdg-open", "#!/bin/sh\nexit 0\n");
    return headless() + display +
           QStringList{"PELMORA_HEADLESS", "XDG_RUNTIME_DIR=" + run,
                       "PATH=" + bin + ":" + qEnvironmentVariable("PATH")};
}

// The real runner moves aside once and a shell script takes its path. On a second call the rename
// fails, as QFile::rename never overwrites, so the real runner stays where it is and only the
// script is written anew. Call this before the start it is meant to slow.
void Scene::slowDown(double prepareSeconds, double coreSeconds) const {
    const QString real = bundle_.macos() + "/pelmora-runner";
    QFile::rename(bundle_.macos() + "/pelmora", real);
    const auto sleep = [](double seconds) {
        // The shell needs a command in each branch, hence ":" for no delay: slowDown(0.5, 0)
        // writes "then sleep 0.5; else :; fi".
        return seconds > 0 ? QStringLiteral("sleep %1").arg(seconds) : QStringLiteral(":");
    };
    // exec keeps the process id, so the signals and the wait meant for the runner reach the real
    // one and not a shell in between.
    writeScript(bundle_.macos() + "/pelmora",
                QStringLiteral("#!/bin/sh\nif [ \"$PELMORA_RUNNER_MODE\" = prepare ]; then %1; else %2; fi\n"
                               "exec '%3'\n")
                    .arg(sleep(prepareSeconds), sleep(coreSeconds), real)
                    .toUtf8());
}

namespace {

// The bench's own waits look often, so that what they time is seen within a quarter of a millisecond.
constexpr std::chrono::microseconds kLook(250);

// Folds the environment entries from left to right: "A=1", "B=2", "A=3", "B" leave only "A=3".
ChildOptions optionsFor(const QString& program, const QStringList& arguments,
                        const QStringList& environment) {
    ChildOptions options;
    options.executable = program.toStdString();
    for (const QString& argument : arguments) options.arguments.push_back(argument.toStdString());
    QStringList entries;
    for (const QString& entry : environment) {
        // The "=" belongs to the key, so that "PATH=" does not also remove an entry such as
        // "PATHS=x". Only the text before the first "=" counts, and a value may contain more of
        // them.
        const QString key = entry.section('=', 0, 0) + "=";
        entries.removeIf([&](const QString& e) { return e.startsWith(key); });
        if (entry.contains('=')) entries.append(entry);
    }
    for (const QString& entry : entries) options.environment.push_back(entry.toStdString());
    return options;
}

QStringList runnerEnvironment(const Scene& scene, const char* mode) {
    return scene.headless() + QStringList{QStringLiteral("PELMORA_RUNNER_MODE=") + mode};
}

// When the process's standard output, a pipe, held a whole line; none by the deadline or once the pipe
// has no writer left. The pipe is opened anew through /proc, as a named pipe, because ChildProcess reads
// its own end only to the end of the output, which a host that keeps running never reaches.
std::optional<Clock::time_point> waitForLine(pid_t pid, Clock::time_point deadline) {
    // Opening through /proc makes a new open file description, so O_NONBLOCK holds for this reader
    // alone and does not change the child's own standard output. What is read here is taken out of
    // the pipe for good.
    const int fd = ::open(QStringLiteral("/proc/%1/fd/1").arg(pid).toUtf8().constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<Clock::time_point> seen;
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // Only the newline matters, so earlier pieces are not kept: a line that comes as "rea" and
        // then "dy\n" is timed at the second piece.
        if (n > 0 && std::memchr(buffer, '\n', static_cast<size_t>(n)) != nullptr) {
            seen = Clock::now();
            break;
        }
        // Zero means that no writer is left. EAGAIN means that the pipe is empty but still has a
        // writer, which is worth waiting for.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        // Rounded up, since poll counts whole milliseconds: with 0.3 ms left, rounding down would
        // give 0 and end the wait before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
    ::close(fd);
    return seen;
}

}  // namespace

// The launch error's text is dropped here; callers see a failure only as a null pointer.
std::shared_ptr<ChildProcess> launch(const QString& program, const QStringList& arguments,
                                     const QStringList& environment) {
    std::string error;
    return ChildProcess::launch(optionsFor(program, arguments, environment), nullptr, &error);
}

// The process has to end on SIGTERM, as no deadline is passed to the wait.
double stopAndTime(ChildProcess& process) {
    const Clock::time_point start = Clock::now();
    process.signal(SIGTERM);
    process.waitUntilExit();
    return millisecondsBetween(start, Clock::now());
}

std::optional<Clock::time_point> waitForLogLines(const QString& path, const QString& text, int count,
                                                 Clock::time_point deadline) {
    // The host opens, appends to and closes its log for every line, so each line is a close to wake on.
    WakeUp written(path.toStdString(), kLook, kLook);
    // The watch exists before the first read, so a line written between a read and the wait still
    // wakes it. The whole log is read again each time, and lines from before the call count too.
    for (;;) {
        if (QString::fromStdString(readAll(path)).count(text) >= count) return Clock::now();
        if (!written.waitUntil(deadline)) return std::nullopt;
    }
}

std::optional<Clock::time_point> waitForFile(const QString& path, Clock::time_point deadline) {
    // A wake-up tells of changes after it was made; the file may be there already.
    WakeUp appeared(path.toStdString(), kLook, kLook);
    // If the file is there already, the time returned is that of this check and not that of the
    // file's creation.
    if (!QFileInfo::exists(path) && !appeared.waitUntil(deadline)) return std::nullopt;
    return Clock::now();
}

std::optional<HostStart> startAndQuitHost(const Scene& scene, const QStringList& environment,
                                          QString* reason) {
    ChildOptions options = optionsFor(scene.bundle().host(), {}, environment);
    // waitForLine needs a pipe as the host's standard output.
    options.output = ChildOptions::Stream::pipe;
    std::string error;
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<ChildProcess> host = ChildProcess::launch(options, nullptr, &error);
    if (!host) {
        *reason = QStringLiteral("the host did not start");
        return std::nullopt;
    }
    // The line is read on a thread of its own from the start, so that it is timed when it comes, not
    // when the wait for "opening" ends.
    std::optional<Clock::time_point> ready;
    std::thread reader([&] { ready = waitForLine(host->pid(), start + kPatience); });
    const std::optional<Clock::time_point> opening =
        waitForLogLines(scene.logPath(), QStringLiteral(" host: opening "), 1, start + kPatience);
    // After the join, ready can be read without a lock. Both waits share one deadline, so the join
    // adds no second span of patience.
    reader.join();
    HostStart figures;
    if (opening && ready) {
        figures.toOpening = millisecondsBetween(start, *opening);
        figures.toReadyLine = millisecondsBetween(start, *ready);
        std::this_thread::sleep_for(kSettle);
        figures.peakKiB = peakMemoryKiB(host->pid()).value_or(0);
    }
    // The peak is read before this, because a reaped process has no memory figures left to read.
    figures.quit = stopAndTime(*host);
    if (!ready) {
        *reason =
            QStringLiteral("the host did not open the Control Center or print its ready line; its log:\n") +
            scene.bundle().readLog();
        return std::nullopt;
    }
    return figures;
}

std::optional<RunningCore> startCore(const Scene& scene, QString* reason) {
    // Made before the launch, so that even a key file written at once is noticed.
    WakeUp keyWritten(sessionKeyFileIn(scene.bundle().home(), scene.port()).toStdString(), kLook, kLook);
    LoopbackClient client;
    client.setPort(scene.port());
    const Clock::time_point start = Clock::now();
    RunningCore core{launch(scene.bundle().macos() + "/pelmora", {}, runnerEnvironment(scene, "core")), 0};
    if (!core.process || !keyWritten.waitUntil(start + kPatience)) {
        *reason = QStringLiteral("the core wrote no key file");
        return std::nullopt;
    }
    // The core writes its key file once it listens, so /health answers at the first try.
    for (;;) {
        // Set back to 0 on each pass, so that a 200 can only come from the request just made.
        int64_t status = 0;
        client.getJSON(QStringLiteral("/health"), &status, nullptr);
        if (status == 200) break;
        if (Clock::now() > start + kPatience || !core.process->isRunning()) {
            *reason = QStringLiteral("the core did not answer /health");
            return std::nullopt;
        }
    }
    core.toReady = millisecondsBetween(start, Clock::now());
    return core;
}

std::optional<double> timePrepare(const Scene& scene, QString* reason) {
    ChildOptions options =
        optionsFor(scene.bundle().macos() + "/pelmora", {}, runnerEnvironment(scene, "prepare"));
    options.output = ChildOptions::Stream::pipe;
    options.error = ChildOptions::Stream::pipe;
    std::string error;
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<ChildProcess> runner = ChildProcess::launch(options, nullptr, &error);
    if (!runner) {
        *reason = QStringLiteral("the runner did not start");
        return std::nullopt;
    }
    std::string output;
    // Both pipes are emptied before the wait: a runner that filled a pipe nobody reads would block
    // in its write and never exit.
    runner->readOutputs(&output, &error);
    const int status = runner->waitUntilExit();
    const double elapsed = millisecondsBetween(start, Clock::now());
    if (status != 0 || output.find("port=") == std::string::npos) {
        *reason = QStringLiteral("the runner printed no settings: ") + QString::fromStdString(error);
        return std::nullopt;
    }
    return elapsed;
}

std::optional<SessionTimes> timeSession(const Scene& scene, QString* reason) {
    // A named object, so that it lasts until both requests are done.
    const ScopedHome home(scene.bundle().home());
    LoopbackClient client;
    client.setPort(scene.port());
    SessionTimes times;
    Clock::time_point start = Clock::now();
    if (!client.requestCode(reason)) return std::nullopt;
    times.handshake = millisecondsBetween(start, Clock::now());
    int64_t status = 0;
    start = Clock::now();
    const std::optional<QJsonObject> answer =
        client.requestJSON(QStringLiteral("GET"), QStringLiteral("/instance/provisioning"), std::nullopt,
                           true, &status, nullptr);
    times.provisioning = millisecondsBetween(start, Clock::now());
    // The time was taken before this check, so it covers the request alone. A 200 that yields no
    // JSON object fails as well.
    if (status != 200 || !answer) {
        *reason = QStringLiteral("the provisioning request was answered %1").arg(status);
        return std::nullopt;
    }
    return times;
}

// The program gets the ready file as its only argument, so the bare window runs here without its
// tray icon. It is stopped before a failure is reported, so that a missed first pass leaves no
// process behind.
std::optional<BareRun> runBare(const QString& program, const Scene& scene, const QStringList& environment,
                               QString* reason) {
    const QString readyFile = scene.nextReadyFile();
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<ChildProcess> bare = launch(program, {readyFile}, environment);
    const std::optional<Clock::time_point> firstPass =
        bare ? waitForFile(readyFile, start + kPatience) : std::nullopt;
    BareRun figures;
    if (firstPass) {
        figures.toFirstPass = millisecondsBetween(start, *firstPass);
        std::this_thread::sleep_for(kSettle);
        figures.peakKiB = peakMemoryKiB(bare->pid()).value_or(0);
    }
    if (bare) stopAndTime(*bare);
    if (!firstPass) {
        *reason = program + QStringLiteral(" did not reach its event loop");
        return std::nullopt;
    }
    return figures;
}

// The folder is a string literal set at build time and joined to the name by the compiler, so this
// path and the two below do not depend on the working directory if that folder is absolute.
QString bareCoreProgram() {
    return QStringLiteral(PELMORA_BENCH_BIN_DIR "/pelmora_bare_core");
}

QString linkedBareCoreProgram() {
    return QStringLiteral(PELMORA_BENCH_BIN_DIR "/pelmora_bare_core_linked");
}

QString bareWindowProgram() {
    return QStringLiteral(PELMORA_BENCH_BIN_DIR "/pelmora_bare_window");
}
