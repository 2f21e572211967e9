// How fast and frugal the host is, each figure against a baseline measured in the same run: the parts
// a start cannot do without, the core's own exit, and bare Qt programs linked as the host is. Prints one
// Markdown table. Not part of the tests: `make bench` runs it.
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "bench_runs.h"
#include "figures.h"
#include "support/file_facts.h"
#include "support/process_facts.h"
#include "support/virtual_display.h"
#include "window_ping.h"

namespace {

// Counted pairs for the cold starts and again for the adopting starts; each of the two also runs
// one extra pair whose figures are dropped.
constexpr int kPairs = 21;
constexpr int kWindowPairs = 15;
constexpr int kTrayPairs = 15;
// Each of these pairs visits all seven points of the sweep, so 5 pairs already mean 35 host starts
// and 35 floors.
constexpr int kSweepPairs = 5;
// Long, and spent only once, because idleProcesses() watches all its processes over the same span.
// It is also the divisor for the wake-ups per second.
constexpr std::chrono::seconds kIdle{30};
// How long a window is pinged at least, from its map or from the second launch: longer than the host
// takes to reach "opening" or to hand over a reopen.
constexpr std::chrono::milliseconds kPingSpan{600};
// How long a program with a tray icon is left alone, once its icon docked and it is ready, before its
// resident memory is read: past the request for attention that the host makes 0.9 s after "opening".
constexpr std::chrono::milliseconds kSteady{1200};

// What a cold start cannot do without, each part measured alone in a fresh scene.
struct Floor {
    double prepare = 0;
    double coreReady = 0;
    double handshake = 0;
    double provisioning = 0;
    double bareFirstPass = 0;
    // Time to stop the core that coldFloor() started itself. It stays out of total(), since a
    // start does not wait for it; it is the baseline of the quit row.
    double coreExit = 0;
    // The bare program again, linked as the host is: not part of the floor, but what the host's memory
    // and its own start are held against.
    double linkedFirstPass = 0;
    long linkedKiB = 0;
    // Adds the parts up as if they ran strictly one after the other. coreExit and the two linked
    // figures are left out on purpose; a new field counts towards the floor only if it is added
    // here.
    double total() const { return prepare + coreReady + handshake + provisioning + bareFirstPass; }
};

// How a scene's runner is slowed down, for the sweep.
struct Slowness {
    // Both values are in seconds, as the row labels in sweep() print them, while the measured
    // times are in milliseconds.
    double prepare = 0;
    double core = 0;
};

// Progress goes to stderr, so that standard output holds only the report and can be redirected as
// it is.
void announce(const char* what, int pairs) {
    static_cast<void>(std::fprintf(stderr, "%s: %d pairs\n", what, pairs));
}

// One host start and quit in a scene made for it alone. With no slowness given, slowDown() is not
// called at all; the sweep passes {0, 0} for its baseline instead, so that all its points take the
// same path and differ only in the length of the sleep.
std::optional<HostStart> coldHost(const std::optional<Slowness>& slow, QString* reason) {
    const Scene scene;
    if (slow) scene.slowDown(slow->prepare, slow->core);
    return startAndQuitHost(scene, scene.headless(), reason);
}

// Measures the floor part by part in one scene. The order matters: the session can be timed only
// while the core runs, and the core's exit only once nothing needs it any more.
std::optional<Floor> coldFloor(const std::optional<Slowness>& slow, QString* reason) {
    const Scene scene;
    if (slow) scene.slowDown(slow->prepare, slow->core);
    Floor floor;
    const std::optional<double> prepare = timePrepare(scene, reason);
    if (!prepare) return std::nullopt;
    floor.prepare = *prepare;
    // From here on a core is running, so the steps below must not return early before it has been
    // stopped.
    const std::optional<RunningCore> core = startCore(scene, reason);
    if (!core) return std::nullopt;
    floor.coreReady = core->toReady;
    const std::optional<SessionTimes> session = timeSession(scene, reason);
    // Each step runs only if the one before it succeeded. A failure therefore skips the rest, so
    // no later step can replace its reason, and control still reaches the stop below.
    const std::optional<BareRun> bare =
        session ? runBare(bareCoreProgram(), scene, scene.headless(), reason) : std::nullopt;
    const std::optional<BareRun> linked =
        bare ? runBare(linkedBareCoreProgram(), scene, scene.headless(), reason) : std::nullopt;
    // Stops the core whether or not the steps above succeeded, and before their result is looked
    // at.
    floor.coreExit = stopAndTime(*core->process);
    // linked is empty whenever session or bare is, because each was made to depend on the one
    // before. This one check thus covers all three dereferences below.
    if (!linked) return std::nullopt;
    floor.handshake = session->handshake;
    floor.provisioning = session->provisioning;
    floor.bareFirstPass = bare->toFirstPass;
    floor.linkedFirstPass = linked->toFirstPass;
    floor.linkedKiB = linked->peakKiB;
    return floor;
}

// Runs both sides of a pair, in the order that flips with each pair, so that drift in the machine falls
// on both sides alike.
bool inTurn(int pair, const std::function<bool()>& one, const std::function<bool()>& other) {
    // Pair 0 runs one() first, pair 1 other() first, and so on. The && skips the second side once
    // the first has failed, which keeps the first failure's reason. The warm-up pair -1 of
    // adoptingStarts() gives -1 % 2 == -1, not 0, so it starts with other().
    return pair % 2 == 0 ? one() && other() : other() && one();
}

// Divides the two medians; it is not the median of the ratios of single pairs. With medians of 90
// ms and 60 ms it gives 1.5. A baseline median of zero yields 0 instead of a division by zero.
double ratio(const Series& figure, const Series& baseline) {
    return baseline.median() > 0 ? figure.median() / baseline.median() : 0;
}

// For display only: the rows compare the unrounded ratio with the target, so 1.504 misses a limit
// of 1.5 although two decimals cannot show it.
std::string times(double value) {
    return number(value, 2) + "×";
}

// Only the plus sign is added here; a negative difference gets its sign from number().
std::string plus(double milliseconds) {
    return (milliseconds >= 0 ? "+" : "") + number(milliseconds) + " ms";
}

// Memory is collected in KiB, the unit the readings come in, and converted just before it is
// described: 51200 KiB becomes 50 MiB.
Series inMebibytes(const std::vector<long>& kib) {
    Series mib;
    for (const long value : kib) mib.add(static_cast<double>(value) / 1024.0);
    return mib;
}

// Adds its four rows and its note only after every pair has succeeded; on a failure it returns
// false with rows and notes untouched.
bool coldStarts(std::vector<Row>& rows, std::vector<std::string>& notes, QString* reason) {
    Series host;
    Series floor;
    Series readyLine;
    Series readyFloor;
    Series quit;
    Series coreExit;
    std::vector<long> hostKiB;
    std::vector<long> linkedKiB;
    Series prepare, coreReady, handshake, provisioning, bare, linked;
    announce("cold starts", kPairs);
    // One pair first that counts for nothing, so that neither side pays for the first run of anything.
    if (!coldHost(std::nullopt, reason) || !coldFloor(std::nullopt, reason)) return false;
    for (int pair = 0; pair < kPairs; ++pair) {
        const bool ok = inTurn(
            pair,
            [&] {
                // One start supplies all four host figures, which is why the rows below can speak
                // of the same pairs.
                const std::optional<HostStart> start = coldHost(std::nullopt, reason);
                if (!start) return false;
                host.add(start->toOpening);
                readyLine.add(start->toReadyLine);
                quit.add(start->quit);
                hostKiB.push_back(start->peakKiB);
                return true;
            },
            [&] {
                const std::optional<Floor> parts = coldFloor(std::nullopt, reason);
                if (!parts) return false;
                floor.add(parts->total());
                // The ready line needs only a prepared runner and a core that answers, so its
                // floor leaves out the handshake, the provisioning and the bare program.
                readyFloor.add(parts->prepare + parts->coreReady);
                coreExit.add(parts->coreExit);
                linkedKiB.push_back(parts->linkedKiB);
                linked.add(parts->linkedFirstPass);
                prepare.add(parts->prepare);
                coreReady.add(parts->coreReady);
                handshake.add(parts->handshake);
                provisioning.add(parts->provisioning);
                bare.add(parts->bareFirstPass);
                return true;
            });
        if (!ok) return false;
    }
    rows.push_back({"cold start, exec → \"opening\" (headless; " + std::to_string(kPairs) + " pairs)",
                    describe(host, "ms"), "floor " + describe(floor, "ms"), times(ratio(host, floor)),
                    "≤ 1.50× floor", ratio(host, floor) <= 1.5});
    rows.push_back({"headless exec → ready line on standard output (same pairs)", describe(readyLine, "ms"),
                    "runner prepare + core exec → /health " + describe(readyFloor, "ms"),
                    times(ratio(readyLine, readyFloor)), "≤ 1.50×", ratio(readyLine, readyFloor) <= 1.5});
    // Held to a fixed allowance and not to a ratio: a quit of 55 ms against a core exit of 50 ms
    // shows +5 ms and meets the target.
    rows.push_back({"quit with an owned core, SIGTERM → reaped (same pairs)", describe(quit, "ms"),
                    "the core's own exit " + describe(coreExit, "ms"),
                    plus(quit.median() - coreExit.median()), "≤ +10 ms",
                    quit.median() - coreExit.median() <= 10});
    const Series hostMiB = inMebibytes(hostKiB);
    const Series linkedMiB = inMebibytes(linkedKiB);
    rows.push_back({"peak memory (VmHWM), headless host (same pairs)", describe(hostMiB, "MiB"),
                    "bare QCoreApplication linked as the host " + describe(linkedMiB, "MiB"),
                    times(ratio(hostMiB, linkedMiB)), "≤ 1.30×", ratio(hostMiB, linkedMiB) <= 1.3});
    // These are medians of each part taken separately. Their sum need not equal the floor's median
    // in the table, which is the median of the sums of single runs.
    notes.push_back("Cold floor, medians of its parts: runner prepare " + number(prepare.median()) +
                    " ms, core exec → key file and /health " + number(coreReady.median()) +
                    " ms, handshake " + number(handshake.median()) + " ms, provisioning request " +
                    number(provisioning.median()) +
                    " ms, bare QCoreApplication exec → first event-loop pass " + number(bare.median()) +
                    " ms (linked as the host, not part of the floor: " + number(linked.median()) + " ms).");
    return true;
}

// Like coldStarts(), but both sides of a pair share one scene with a core already running in it.
// The time the core takes to come up is therefore in neither the host's figure nor the floor.
bool adoptingStarts(std::vector<Row>& rows, std::vector<std::string>& notes, QString* reason) {
    Series host;
    Series floor;
    Series prepare, handshake, provisioning, bare;
    announce("adopting starts", kPairs);
    // Starts at -1 to make room for the warm-up pair: 22 rounds run and 21 are counted.
    for (int pair = -1; pair < kPairs; ++pair) {
        const Scene scene;
        const std::optional<RunningCore> core = startCore(scene, reason);
        if (!core) return false;
        const bool ok = inTurn(
            pair,
            [&] {
                const std::optional<HostStart> start = startAndQuitHost(scene, scene.headless(), reason);
                // The warm-up start still has to succeed; only its figure is dropped.
                if (start && pair >= 0) host.add(start->toOpening);
                return start.has_value();
            },
            [&] {
                const std::optional<double> prepared = timePrepare(scene, reason);
                const std::optional<SessionTimes> session =
                    prepared ? timeSession(scene, reason) : std::nullopt;
                const std::optional<BareRun> bareRun =
                    session ? runBare(bareCoreProgram(), scene, scene.headless(), reason) : std::nullopt;
                if (!bareRun) return false;
                // The first pair counts for nothing, as with the cold starts.
                if (pair < 0) return true;
                // The same sum as Floor::total() without coreReady, since the core was up before
                // the pair began.
                floor.add(*prepared + session->handshake + session->provisioning + bareRun->toFirstPass);
                prepare.add(*prepared);
                handshake.add(session->handshake);
                provisioning.add(session->provisioning);
                bare.add(bareRun->toFirstPass);
                return true;
            });
        // Comes before the check of ok, so that the core is stopped after a failed pair too. The
        // time it returns is not needed here.
        stopAndTime(*core->process);
        if (!ok) return false;
    }
    rows.push_back(
        {"adopting start, exec → \"opening\" (a core already runs; " + std::to_string(kPairs) + " pairs)",
         describe(host, "ms"), "floor " + describe(floor, "ms"), times(ratio(host, floor)), "≤ 2.00× floor",
         ratio(host, floor) <= 2.0});
    notes.push_back("Adopting floor, medians of its parts: runner prepare " + number(prepare.median()) +
                    " ms, handshake " + number(handshake.median()) + " ms, provisioning request " +
                    number(provisioning.median()) +
                    " ms, bare QCoreApplication exec → first event-loop pass " + number(bare.median()) +
                    " ms.");
    return true;
}

// Pings while going, from another thread's point of view: until the host's count-th "opening" line and
// kSettle after it, but at least until the earliest end.
double pingUntilOpening(WindowPing& ping, const Scene& scene, int count, Clock::time_point earliestEnd,
                        Clock::time_point deadline, bool* opened) {
    // Atomic because the watcher thread clears it while the ping loop on the calling thread reads
    // it between round trips.
    std::atomic<bool> going{true};
    std::thread watcher([&] {
        // Waits for the count-th matching line in the log, not for the next new one. A reopen has
        // to ask for 2, because the first start's line is already there.
        const std::optional<Clock::time_point> opening =
            waitForLogLines(scene.logPath(), QStringLiteral(" host: opening "), count, deadline);
        *opened = opening.has_value();
        // Takes the later of the two ends. If the line comes 200 ms after the map, pinging still
        // goes on at least until kPingSpan after it. If the line never comes, the wait gives up at
        // the deadline and the settling time counts from then, so the loop always ends.
        std::this_thread::sleep_until(std::max(earliestEnd, opening.value_or(Clock::now()) + kSettle));
        going = false;
    });
    // Blocks the calling thread until the watcher clears the flag, which is why the log has to be
    // watched from a second thread.
    const double longest = ping.longestRoundTrip([&] { return going.load(); });
    // The watcher uses this function's locals and writes *opened, so it must be finished before
    // the return. The join also makes the plain bool readable for the caller without a lock.
    watcher.join();
    return longest;
}

// Filled by both interactiveHost() and bareWindow(), so that windows() can set them side by side.
// Stalls and the hand-off are in milliseconds, and a stall is the longest single ping round trip
// of its span.
struct WindowFigures {
    double startStall = 0;
    double reopenStall = 0;
    // Read after the start phase and before the second launch, on both sides, so the reopen has no
    // part in it. It stays 0 if the process's figure cannot be read.
    long peakKiB = 0;
    // The second launch from its exec until it has been reaped, having handed its reopen over; on the
    // bare side, Qt Core alone from exec to its first pass.
    double handOff = 0;
};

// Starts the host, pings its window through the start-up, then launches it a second time in the
// same environment and pings the first process through the reopen that follows.
std::optional<WindowFigures> interactiveHost(const VirtualDisplay& display, QString* reason) {
    const Scene scene;
    const QStringList environment = scene.interactive(display.environment());
    // Made before the launch, so that none of its set-up falls between the launch and the wait for
    // the map.
    WindowPing ping(display.name());
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<ChildProcess> host = launch(scene.bundle().host(), {}, environment);
    if (!host || !ping.usable()) {
        *reason = QStringLiteral("the interactive host did not start");
        return std::nullopt;
    }
    WindowFigures figures;
    bool opened = false;
    bool reopened = false;
    const std::optional<Clock::time_point> mapped = ping.waitForWindow(host->pid(), start + kPatience);
    if (mapped) {
        figures.startStall =
            pingUntilOpening(ping, scene, 1, *mapped + kPingSpan, start + kPatience, &opened);
        // A high-water mark never falls, so it has to be read now: after the second launch it
        // could include what the reopen cost.
        figures.peakKiB = peakMemoryKiB(host->pid()).value_or(0);
    }
    // A reopen makes sense only once the first start has got through. Otherwise reopened stays
    // false and the check at the end reports the failure.
    if (opened) {
        const Clock::time_point again = Clock::now();
        const std::shared_ptr<ChildProcess> second = launch(scene.bundle().host(), {}, environment);
        // Another thread waits for the second launch, because this one is busy pinging. Without it
        // the exit would be noticed only after the pinging, and the hand-off would come out as at
        // least kPingSpan, 600 ms. The shared pointer is captured by value, so the process object
        // outlives the wait.
        std::future<Clock::time_point> reaped = std::async(std::launch::async, [second] {
            if (second) second->waitUntilExit();
            return Clock::now();
        });
        // Pings the first process's window, not the second launch; the second line in the shared
        // log shows that the reopen arrived.
        figures.reopenStall =
            pingUntilOpening(ping, scene, 2, again + kPingSpan, again + kPatience, &reopened);
        // get() waits until the second launch has exited, but returns the moment taken on the
        // other thread, so time spent pinging since then is not counted.
        figures.handOff = millisecondsBetween(again, reaped.get());
    }
    // Before the check, so that the host is stopped on the failing path as well.
    stopAndTime(*host);
    if (!mapped || !opened || !reopened) {
        *reason = QStringLiteral("the interactive host did not show its window, open or reopen; its log:\n") +
                  scene.bundle().readLog();
        return std::nullopt;
    }
    return figures;
}

// A bare window from its map, and again while a second one starts beside it: the load a reopen's
// second launch puts on the machine, without any work of the first program's own.
std::optional<WindowFigures> bareWindow(const VirtualDisplay& display, QString* reason) {
    const Scene scene;
    const QStringList environment = scene.interactive(display.environment());
    WindowPing ping(display.name());
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<ChildProcess> first =
        launch(bareWindowProgram(), {scene.nextReadyFile()}, environment);
    // The conditional guards the pid: first may be empty if the launch failed, and then mapped is
    // empty too and all measuring below is skipped.
    const std::optional<Clock::time_point> mapped =
        first && ping.usable() ? ping.waitForWindow(first->pid(), start + kPatience) : std::nullopt;
    WindowFigures figures;
    if (mapped) {
        // The bare program writes no line to wait for, so it is pinged for just the minimum span
        // that the host is pinged for.
        const Clock::time_point end = *mapped + kPingSpan;
        figures.startStall = ping.longestRoundTrip([end] { return Clock::now() < end; });
        figures.peakKiB = peakMemoryKiB(first->pid()).value_or(0);
        const Clock::time_point again = Clock::now();
        const std::shared_ptr<ChildProcess> second =
            launch(bareWindowProgram(), {scene.nextReadyFile()}, environment);
        // The span counts from before the second launch, so the whole start of the second program
        // falls into it.
        figures.reopenStall = ping.longestRoundTrip([again] { return Clock::now() < again + kPingSpan; });
        if (second) stopAndTime(*second);
    }
    if (first) stopAndTime(*first);
    if (!mapped) {
        *reason = QStringLiteral("the bare window did not show");
        return std::nullopt;
    }
    // What a launch that hands over without any of the GUI toolkit cannot do without.
    const std::optional<BareRun> bareCore = runBare(bareCoreProgram(), scene, scene.headless(), reason);
    if (!bareCore) return std::nullopt;
    // Measured only after both windows have been stopped, so that they put no load on it.
    figures.handOff = bareCore->toFirstPass;
    return figures;
}

bool windows(const VirtualDisplay& display, std::vector<Row>& rows, QString* reason) {
    Series hostStart, hostReopen, bareStart, bareReopen, hostHandOff, bareFirstPass;
    std::vector<long> hostKiB, bareKiB;
    announce("interactive starts and reopens", kWindowPairs);
    // No warm-up pair here, unlike the cold starts: all 15 pairs count.
    for (int pair = 0; pair < kWindowPairs; ++pair) {
        const bool ok = inTurn(
            pair,
            [&] {
                const std::optional<WindowFigures> figures = interactiveHost(display, reason);
                if (!figures) return false;
                hostStart.add(figures->startStall);
                hostReopen.add(figures->reopenStall);
                hostHandOff.add(figures->handOff);
                hostKiB.push_back(figures->peakKiB);
                return true;
            },
            [&] {
                const std::optional<WindowFigures> figures = bareWindow(display, reason);
                if (!figures) return false;
                bareStart.add(figures->startStall);
                bareReopen.add(figures->reopenStall);
                bareFirstPass.add(figures->handOff);
                bareKiB.push_back(figures->peakKiB);
                return true;
            });
        if (!ok) return false;
    }
    const std::string pairs = std::to_string(kWindowPairs) + " pairs";
    // The target applies to the host's own median, and the difference is shown for information. A
    // host at 18 ms beside a bare window at 5 ms prints +13 ms and meets the target because 18 is
    // within 20.
    rows.push_back(
        {"longest main-thread stall, interactive start-up (Xvfb, _NET_WM_PING from the window's map; " +
             pairs + ")",
         describe(hostStart, "ms"), "bare window " + describe(bareStart, "ms"),
         plus(hostStart.median() - bareStart.median()), "≤ 20 ms", hostStart.median() <= 20});
    rows.push_back({"longest main-thread stall, reopen by a second launch (same pairs)",
                    describe(hostReopen, "ms"),
                    "bare window while a second starts " + describe(bareReopen, "ms"),
                    plus(hostReopen.median() - bareReopen.median()), "≤ 20 ms", hostReopen.median() <= 20});
    // The hand-off is compared as a ratio with a program that never loads the GUI toolkit, not
    // with the bare window used in the two rows above.
    rows.push_back(
        {"second launch, exec → its exit, the reopen handed over (same pairs)", describe(hostHandOff, "ms"),
         "bare QCoreApplication exec → first event-loop pass " + describe(bareFirstPass, "ms"),
         times(ratio(hostHandOff, bareFirstPass)), "≤ 1.50×", ratio(hostHandOff, bareFirstPass) <= 1.5});
    const Series hostMiB = inMebibytes(hostKiB);
    const Series bareMiB = inMebibytes(bareKiB);
    rows.push_back({"peak memory (VmHWM), interactive host (Xvfb; same pairs)", describe(hostMiB, "MiB"),
                    "bare QApplication window " + describe(bareMiB, "MiB"), times(ratio(hostMiB, bareMiB)),
                    "≤ 1.30×", ratio(hostMiB, bareMiB) <= 1.3});
    return true;
}

struct TrayRun {
    double toDocked = 0;
    long residentKiB = 0;
};

// A program from exec until its tray icon docked, then its resident memory once it is steady: kSteady
// after the icon docked and ready() came (the host's "opening", once the core answered; the bare
// program's first pass).
std::optional<TrayRun> dockAndSettle(const VirtualDisplay& display, const QString& program,
                                     const QStringList& arguments, const QStringList& environment,
                                     const std::function<bool(Clock::time_point deadline)>& ready,
                                     QString* reason) {
    WindowPing watch(display.name());
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<ChildProcess> process = launch(program, arguments, environment);
    const std::optional<Clock::time_point> docked =
        process && watch.usable() ? watch.waitForDocking(process->pid(), start + kPatience) : std::nullopt;
    // Docking and readiness share one deadline counted from the start. Readiness may come before
    // docking; it is then found at once, since both callers look for something lasting, a log line
    // or a file.
    const bool steady = docked && ready(start + kPatience);
    TrayRun figures;
    if (steady) {
        // Uses the moment of docking alone; waiting for readiness does not lengthen the figure.
        figures.toDocked = millisecondsBetween(start, *docked);
        // Both sides get the same rest, so their resident sizes are compared at the same distance
        // from being ready.
        std::this_thread::sleep_for(kSteady);
        figures.residentKiB = residentKiB(process->pid()).value_or(0);
    }
    if (process) stopAndTime(*process);
    if (!steady) {
        *reason = program + (docked ? QStringLiteral(" did not get ready")
                                    : QStringLiteral("'s tray icon did not dock"));
        return std::nullopt;
    }
    return figures;
}

// Each run in a scene of its own, on one display whose XEmbed tray stays up throughout.
bool trayIcons(std::vector<Row>& rows, QString* reason) {
    // Opens a display of its own, because the one main() shares among the other measurements has
    // no tray.
    const VirtualDisplay display(VirtualDisplay::Tray::xembed);
    if (!display.started()) {
        *reason = display.failure();
        return false;
    }
    Series hostDocked, bareDocked;
    std::vector<long> hostKiB, bareKiB;
    announce("tray icons docking", kTrayPairs);
    for (int pair = 0; pair < kTrayPairs; ++pair) {
        const bool ok = inTurn(
            pair,
            [&] {
                const Scene scene;
                const std::optional<TrayRun> run = dockAndSettle(
                    display, scene.bundle().host(), {}, scene.interactive(display.environment()),
                    [&](Clock::time_point deadline) {
                        // One line is enough, as the scene is new for this run and its log starts
                        // without any.
                        return waitForLogLines(scene.logPath(), QStringLiteral(" host: opening "), 1,
                                               deadline)
                            .has_value();
                    },
                    reason);
                if (!run) return false;
                hostDocked.add(run->toDocked);
                hostKiB.push_back(run->residentKiB);
                return true;
            },
            [&] {
                const Scene scene;
                // Named up front because the same path is needed twice: as the program's argument
                // and in the wait for readiness.
                const QString readyFile = scene.nextReadyFile();
                const std::optional<TrayRun> run = dockAndSettle(
                    display, bareWindowProgram(), {readyFile, QStringLiteral("tray")},
                    scene.interactive(display.environment()),
                    [&](Clock::time_point deadline) { return waitForFile(readyFile, deadline).has_value(); },
                    reason);
                if (!run) return false;
                bareDocked.add(run->toDocked);
                bareKiB.push_back(run->residentKiB);
                return true;
            });
        if (!ok) return false;
    }
    const std::string pairs = std::to_string(kTrayPairs) + " pairs";
    rows.push_back(
        {"exec → tray icon docked (Xvfb with trayer, XEmbed; interactive host, a fresh home each run; " +
             pairs + ")",
         describe(hostDocked, "ms"),
         "bare QApplication window with a tray icon " + describe(bareDocked, "ms"),
         times(ratio(hostDocked, bareDocked)), "≤ 1.50×", ratio(hostDocked, bareDocked) <= 1.5});
    const Series hostMiB = inMebibytes(hostKiB);
    const Series bareMiB = inMebibytes(bareKiB);
    // The delay in the label is worked out from the constant, 1200 / 1000.0 = 1.2 s, so the two
    // cannot drift apart.
    rows.push_back({"resident memory (VmRSS), steady: docked, core ready, " +
                        number(kSteady.count() / 1000.0) + " s after (same pairs)",
                    describe(hostMiB, "MiB"), "the same bare program " + describe(bareMiB, "MiB"),
                    times(ratio(hostMiB, bareMiB)), "≤ 1.50×", ratio(hostMiB, bareMiB) <= 1.5});
    return true;
}

// The process id the host logged for the core it started.
pid_t corePidIn(const Scene& scene) {
    // Reads the id from the log because the core is the host's child and this program holds no
    // handle on it. This ties the pattern to the wording of the host's log line: if that changes,
    // the idle measurement fails.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("started Pelmora Core \\(process (\\d+)\\)"))
            .match(scene.bundle().readLog());
    // 0 stands for "not found", the same value idleProcesses() gives to a program that did not
    // launch.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Context switches serve as the count of wake-ups: a sleeping process has to be switched in each
// time it is woken.
std::string idleUse(const ProcessUse& use) {
    return number(use.cpuMilliseconds, 0) + " CPU ms, " + std::to_string(use.contextSwitches) + " wake-ups";
}

bool idleProcesses(const VirtualDisplay& display, std::vector<Row>& rows, QString* reason) {
    // Each host needs a scene of its own: a second host launched in the same one would hand over
    // to the first and exit. The two bare programs can share a scene, since each has its own ready
    // file.
    const Scene headlessScene;
    const Scene windowScene;
    const Scene bareScene;
    // The road and the window come up side by side, so the window may map after "opening": the idle
    // time starts once both the host and the bare program have mapped theirs, and settled.
    WindowPing mapWatch(display.name());
    // All six waits below count from this one moment, so together they last at most about
    // kPatience, not six times that.
    const Clock::time_point start = Clock::now();
    struct Watched {
        std::string what;
        pid_t pid = 0;
        ProcessUse before;
    };
    const std::shared_ptr<ChildProcess> headlessHost =
        launch(headlessScene.bundle().host(), {}, headlessScene.headless());
    const std::shared_ptr<ChildProcess> windowHost =
        launch(windowScene.bundle().host(), {}, windowScene.interactive(display.environment()));
    const QString bareCoreReady = bareScene.nextReadyFile();
    const QString bareWindowReady = bareScene.nextReadyFile();
    const std::shared_ptr<ChildProcess> bareCore =
        launch(bareCoreProgram(), {bareCoreReady}, bareScene.headless());
    const std::shared_ptr<ChildProcess> bareWindowProcess =
        launch(bareWindowProgram(), {bareWindowReady}, bareScene.interactive(display.environment()));
    const QString opening = QStringLiteral(" host: opening ");
    // The null checks come first and guard the pids used at the end of the chain. The first wait
    // that fails skips the others.
    const bool up = headlessHost && windowHost && bareCore && bareWindowProcess &&
                    waitForLogLines(headlessScene.logPath(), opening, 1, start + kPatience) &&
                    waitForLogLines(windowScene.logPath(), opening, 1, start + kPatience) &&
                    waitForFile(bareCoreReady, start + kPatience) &&
                    waitForFile(bareWindowReady, start + kPatience) && mapWatch.usable() &&
                    mapWatch.waitForWindow(windowHost->pid(), start + kPatience) &&
                    mapWatch.waitForWindow(bareWindowProcess->pid(), start + kPatience);
    // The windows' first paints follow their maps.
    if (up) std::this_thread::sleep_for(kSettle);
    // The rows at the end pick their entries by position, so the order here must match them. The
    // core's id is read only now because the host has logged it by the time "opening" appears.
    std::vector<Watched> watched{
        {"headless host", headlessHost ? headlessHost->pid() : 0, {}},
        {"its core", corePidIn(headlessScene), {}},
        {"interactive host (Xvfb)", windowHost ? windowHost->pid() : 0, {}},
        {"bare QCoreApplication", bareCore ? bareCore->pid() : 0, {}},
        {"bare QApplication window", bareWindowProcess ? bareWindowProcess->pid() : 0, {}}};
    bool measured = up;
    // First reading of counters that run from each process's start. If not everything came up,
    // nothing is read and measured ends up false.
    for (Watched& each : watched) {
        const std::optional<ProcessUse> use = up ? processUse(each.pid) : std::nullopt;
        measured = measured && use.has_value();
        if (use) each.before = *use;
    }
    // Lines up with watched index by index. A failed reading would leave a gap, but it also clears
    // measured, and then the rows are never built.
    std::vector<ProcessUse> spent;
    if (measured) {
        static_cast<void>(
            std::fprintf(stderr, "idle: %lld s, once\n", static_cast<long long>(kIdle.count())));
        std::this_thread::sleep_for(kIdle);
        for (const Watched& each : watched) {
            const std::optional<ProcessUse> use = processUse(each.pid);
            measured = measured && use.has_value();
            if (use) {
                // The difference of the two readings, so that the cost of starting up is not
                // charged to the idle time.
                spent.push_back({use->cpuMilliseconds - each.before.cpuMilliseconds,
                                 use->contextSwitches - each.before.contextSwitches});
            }
        }
    }
    // Runs on failure too, hence the null checks. The core is not in the list, as it belongs to
    // the headless host and not to this function.
    for (const auto& process : {headlessHost, windowHost, bareCore, bareWindowProcess}) {
        if (process) stopAndTime(*process);
    }
    if (!measured) {
        *reason = QStringLiteral("the idle processes did not all start");
        return false;
    }
    const auto row = [&](size_t index, size_t baseline) {
        const ProcessUse& use = spent[index];
        // The limit is one wake-up over the whole span, not per second. Three in 30 s print as
        // 0.10 wake-ups/s and miss the target.
        const bool met = use.cpuMilliseconds == 0 && use.contextSwitches <= 1;
        rows.push_back(
            {"idle for " + std::to_string(kIdle.count()) +
                 " s after \"opening\" and the windows' maps, settled: " + watched[index].what + " (once)",
             idleUse(use), watched[baseline].what + ": " + idleUse(spent[baseline]),
             number(static_cast<double>(use.contextSwitches) / static_cast<double>(kIdle.count()), 2) +
                 " wake-ups/s",
             "0 CPU ms, ≤ 1 wake-up", met});
    };
    // The headless host and its core are held against the bare QCoreApplication, index 3, and the
    // interactive host against the bare window, index 4.
    row(0, 3);
    row(1, 3);
    row(2, 4);
    return true;
}

// Checks that the host adds a constant on top of its floor: when the runner or the core gets
// slower, the host should take longer by that much and no more.
bool sweep(std::vector<Row>& rows, QString* reason) {
    // The first point has to stay the one without sleeps, since all others are compared with index
    // 0. Each other point slows just one of the two, which is also what the labels below rely on.
    const std::vector<Slowness> points{{0, 0}, {1, 0}, {2, 0}, {0, 0.3}, {0, 0.6}, {0, 0.9}, {0, 1.2}};
    std::vector<Series> overhead(points.size());
    announce("slow runner and core, at each point", kSweepPairs);
    for (int pair = 0; pair < kSweepPairs; ++pair) {
        // All points are visited within each pair, so a slow drift of the machine spreads over the
        // points and does not pass for growth.
        for (size_t point = 0; point < points.size(); ++point) {
            // Kept outside the two callbacks, because the subtraction needs both results whichever
            // side ran first.
            double hostTime = 0;
            double floorTime = 0;
            const bool ok = inTurn(
                pair,
                [&] {
                    const std::optional<HostStart> start = coldHost(points[point], reason);
                    if (start) hostTime = start->toOpening;
                    return start.has_value();
                },
                [&] {
                    const std::optional<Floor> floor = coldFloor(points[point], reason);
                    if (floor) floorTime = floor->total();
                    return floor.has_value();
                });
            if (!ok) return false;
            // The sleep is in both times and cancels out: a host at 1450 ms over a floor of 1400
            // ms leaves 50 ms, to be compared with what is left without a sleep.
            overhead[point].add(hostTime - floorTime);
        }
    }
    for (size_t point = 1; point < points.size(); ++point) {
        const Slowness& slow = points[point];
        // Zero in prepare means that the core was slowed, which holds because the loop skips point
        // 0. Runner sleeps are whole seconds and core sleeps need one decimal.
        const std::string what = slow.prepare > 0 ? "runner prepare sleeps " + number(slow.prepare, 0) + " s"
                                                  : "core ready after a sleep of " + number(slow.core) + " s";
        // Medians of 52 ms with a sleep and 45 ms without give +7 ms, within the 10 allowed. A
        // negative growth meets the target as well.
        const double growth = overhead[point].median() - overhead[0].median();
        rows.push_back({"cold start − floor, " + what + " (" + std::to_string(kSweepPairs) + " pairs)",
                        describe(overhead[point], "ms"), "no sleep " + describe(overhead[0], "ms"),
                        plus(growth), "flat: ≤ +10 ms", growth <= 10});
    }
    return true;
}

std::string loadAverage() {
    return QString::fromStdString(readAll(QStringLiteral("/proc/loadavg"))).section(' ', 0, 2).toStdString();
}

}  // namespace

int main() {
    // Printed before the display or any program starts, so that the load shown is the machine's
    // own and not the bench's.
    std::printf(
        "Host bench: medians (and ranges) of interleaved pairs, a median held against each target; load "
        "average at the start %s.\n\n",
        loadAverage().c_str());
    // Shared by the window and idle measurements and kept up until the end; trayIcons() brings its
    // own.
    const VirtualDisplay display(VirtualDisplay::Tray::none);
    QString reason;
    std::vector<Row> rows;
    std::vector<std::string> notes;
    // Stops at the first failure, so reason belongs to the measurement that failed and the rows
    // gathered until then are not printed.
    const bool measured = display.started() && coldStarts(rows, notes, &reason) &&
                          adoptingStarts(rows, notes, &reason) && windows(display, rows, &reason) &&
                          trayIcons(rows, &reason) && idleProcesses(display, rows, &reason) &&
                          sweep(rows, &reason);
    // If the display did not start, no measurement ran to set a reason, so it comes from the
    // display itself.
    if (!display.started()) reason = display.failure();
    if (!measured) {
        static_cast<void>(std::fprintf(stderr, "bench failed: %s\n", reason.toUtf8().constData()));
        // Only a measurement that could not be made gives this status. A missed target is recorded
        // in its row and the program still returns 0.
        return 1;
    }
    std::printf("\n");
    printTable(rows);
    std::printf("\n");
    for (const std::string& note : notes) std::printf("%s\n", note.c_str());
    std::printf("\nLoad average at the end %s.\n", loadAverage().c_str());
    return 0;
}
