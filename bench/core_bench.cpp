// How fast and frugal Pelmora Core's own server is: requests per second for /health and for the status
// route with the core held to one CPU, what each idle connection costs it in memory, and how long the
// owner's /health takes with and without another account's flood of connections; each against
// another build of the core given as the baseline (PELMORA_BASELINE_CORE, for example one of the tree
// before a change), measured in the same run in interleaved rounds. Prints one Markdown table. Not part
// of the tests: `make bench` runs it.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bench_runs.h"
#include "common/session_contract.h"
#include "figures.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/loopback_socket.h"
#include "support/other_account.h"
#include "support/process_facts.h"

namespace {

constexpr int kRounds = 5;
constexpr std::chrono::seconds kSpan{2};
constexpr int kClients = 8;
// Fewer than the connections the core holds before it drops the oldest.
constexpr int kIdleConnections = 1000;
// Well within the time the core gives a connection to send its request.
constexpr std::chrono::milliseconds kIdleSettle{500};
// The owner's /health is timed this often, for this long, quiet and then under the flood, which gets
// this long to begin.
constexpr std::chrono::milliseconds kLatencyGap{20};
constexpr std::chrono::milliseconds kLatencySpan{3000};
constexpr std::chrono::milliseconds kFloodStart{500};
// What the owner's requests may take at most under another account's flood.
constexpr double kMostUnderFloodMs = 1000;

// A core started by hand on a fresh port, in a scratch home, held to the first CPU.
struct Core {
    std::shared_ptr<ChildProcess> process;
    long port = 0;
    std::string key;
};

std::optional<Core> startCore(const QString& program, QString* reason) {
    QByteArray folder = QDir::tempPath().toUtf8() + "/pelmora-core-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        *reason = QStringLiteral("no scratch folder");
        return std::nullopt;
    }
    const QString home = QString::fromUtf8(folder);
    Core core;
    core.port = freeLoopbackPort();
    core.process = launch(program,
                          {QStringLiteral("--port=%1").arg(core.port), "--data=" + home + "/data",
                           "--log=" + home + "/core.log"},
                          {"HOME=" + home, "PATH=" + qEnvironmentVariable("PATH")});
    if (!core.process) {
        *reason = program + QStringLiteral(" did not start");
        return std::nullopt;
    }
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    ::sched_setaffinity(core.process->pid(), sizeof(first), &first);
    const QString keyFile = home + "/" + kSessionFolder + "/" + kSessionKeyPrefix +
                            QString::number(core.port) + kSessionKeySuffix;
    if (!waitForFile(keyFile, Clock::now() + kPatience)) {
        *reason = program + QStringLiteral(" wrote no key file");
        return std::nullopt;
    }
    core.key = QString::fromStdString(readAll(keyFile)).trimmed().toStdString();
    return core;
}

// One request on a connection of its own; whether it was answered 200.
bool answered(long port, const std::string& request) {
    const int fd = connectToLoopback(port);
    if (fd < 0) return false;
    bool sent =
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string answer;
    char buffer[16384];
    for (ssize_t got = 0; sent && (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return answer.starts_with("HTTP/1.1 200 ");
}

// Requests answered per second by kClients clients that each send one request after another.
std::optional<double> requestsPerSecond(long port, const std::string& request, QString* reason) {
    std::atomic<bool> going{true};
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            while (going) (answered(port, request) ? done : failed)++;
        });
    }
    std::this_thread::sleep_for(kSpan);
    going = false;
    for (std::thread& client : clients) client.join();
    const double seconds = millisecondsBetween(start, Clock::now()) / 1000.0;
    if (failed > 0) {
        *reason = QStringLiteral("%1 of %2 requests were not answered 200").arg(failed).arg(done + failed);
        return std::nullopt;
    }
    return static_cast<double>(done) / seconds;
}

// The resident memory for each connection that is open and has sent nothing yet, in KiB, of a core that
// has answered one request: a fresh one, whose heap holds no memory that earlier connections freed.
std::optional<double> idleConnectionKiB(const QString& program, QString* reason) {
    const std::optional<Core> core = startCore(program, reason);
    if (!core || !answered(core->port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(core->port) + "\r\n\r\n")) {
        if (reason->isEmpty()) *reason = program + QStringLiteral(" did not answer");
        return std::nullopt;
    }
    const std::optional<long> before = residentKiB(core->process->pid());
    std::vector<int> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        const int fd = connectToLoopback(core->port);
        if (fd >= 0) idle.push_back(fd);
    }
    std::this_thread::sleep_for(kIdleSettle);
    const std::optional<long> after = residentKiB(core->process->pid());
    for (const int fd : idle) ::close(fd);
    stopAndTime(*core->process);
    if (!before || !after || idle.size() != static_cast<size_t>(kIdleConnections)) {
        *reason = QStringLiteral("the idle connections could not be opened or measured");
        return std::nullopt;
    }
    return static_cast<double>(*after - *before) / kIdleConnections;
}

// One /health of the owner's on a connection of its own every kLatencyGap for kLatencySpan: the
// milliseconds each took, one that was not answered 200 counting with the time it took to fail.
std::vector<double> healthLatencies(long port) {
    const std::string request =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::vector<double> latencies;
    const Clock::time_point end = Clock::now() + kLatencySpan;
    while (Clock::now() < end) {
        const Clock::time_point start = Clock::now();
        static_cast<void>(answered(port, request));
        latencies.push_back(millisecondsBetween(start, Clock::now()));
        std::this_thread::sleep_for(kLatencyGap);
    }
    return latencies;
}

double quantile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

struct Latency {
    Series quietP50, quietP90, floodP50, floodP90;
};

// The owner's /health timed quiet, then while the flooder (tests/hostile_peer as another account)
// floods the port with connections.
bool measureLatency(const Core& core, const ScratchAccount& flooder, Latency& figures, QString* reason) {
    const std::vector<double> quiet = healthLatencies(core.port);
    const long floodSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(kFloodStart + kLatencySpan).count() + 1;
    const QStringList command =
        flooder.command(QStringLiteral(PELMORA_TEST_BIN_DIR "/pelmora_hostile_peer"),
                        {"flood", QString::number(core.port), QString::number(floodSeconds)});
    const std::shared_ptr<ChildProcess> flood = launch(command.first(), command.mid(1), {});
    if (!flood) {
        *reason = QStringLiteral("the flood did not start");
        return false;
    }
    std::this_thread::sleep_for(kFloodStart);
    const std::vector<double> flooded = healthLatencies(core.port);
    flood->waitUntilExit();
    figures.quietP50.add(quantile(quiet, 0.5));
    figures.quietP90.add(quantile(quiet, 0.9));
    figures.floodP50.add(quantile(flooded, 0.5));
    figures.floodP90.add(quantile(flooded, 0.9));
    return true;
}

struct Figures {
    Series health, status, idleKiB;
    Latency latency;
};

bool measure(const QString& program, const Core& core, const ScratchAccount* flooder, Figures& figures,
             bool counted, QString* reason) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(core.port) + "\r\n";
    const std::optional<double> health =
        requestsPerSecond(core.port, "GET /health HTTP/1.1\r\n" + host + "\r\n", reason);
    const std::optional<double> status =
        health ? requestsPerSecond(core.port,
                                   "GET /instance/status HTTP/1.1\r\n" + host +
                                       "X-Pelmora-Session: " + core.key + "\r\n\r\n",
                                   reason)
               : std::nullopt;
    const std::optional<double> idle = status ? idleConnectionKiB(program, reason) : std::nullopt;
    if (!idle) return false;
    if (!counted) return true;
    if (flooder && !measureLatency(core, *flooder, figures.latency, reason)) return false;
    figures.health.add(*health);
    figures.status.add(*status);
    figures.idleKiB.add(*idle);
    return true;
}

double ratio(const Series& figure, const Series& baseline) {
    return baseline.median() > 0 ? figure.median() / baseline.median() : 0;
}

}  // namespace

int main() {
    // The clients keep off the core's CPU, and hold enough descriptors for the idle connections.
    cpu_set_t others;
    CPU_ZERO(&others);
    for (int cpu = 1; cpu < CPU_SETSIZE && cpu < static_cast<int>(std::thread::hardware_concurrency()); ++cpu)
        CPU_SET(cpu, &others);
    if (CPU_COUNT(&others) > 0) ::sched_setaffinity(0, sizeof(others), &others);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));

    const QString own = QStringLiteral(PELMORA_BENCH_CORE);
    const QString baselineProgram = qEnvironmentVariable("PELMORA_BASELINE_CORE");
    std::printf(
        "Core bench: %d clients, the core on CPU 0; medians (and ranges) of %d interleaved rounds of %lld s; "
        "the baseline is %s.\n\n",
        kClients, kRounds, static_cast<long long>(kSpan.count()),
        baselineProgram.isEmpty() ? "not given (PELMORA_BASELINE_CORE)"
                                  : baselineProgram.toUtf8().constData());
    // The flood must come from another account than the cores': one of the bench's own, when it may make
    // one.
    std::optional<ScratchAccount> flooder;
    if (whyNoScratchAccounts().empty()) flooder.emplace("plmflood");
    const std::string noFlood = !flooder             ? whyNoScratchAccounts()
                                : flooder->created() ? std::string()
                                                     : flooder->failure();
    const ScratchAccount* flooding = noFlood.empty() ? &*flooder : nullptr;
    QString reason;
    const std::optional<Core> core = startCore(own, &reason);
    const std::optional<Core> baseline =
        core && !baselineProgram.isEmpty() ? startCore(baselineProgram, &reason) : std::nullopt;
    Figures figures;
    Figures baselineFigures;
    bool measured = core && (baselineProgram.isEmpty() || baseline);
    // A first round that counts for nothing, so that neither core pays for the first run of anything.
    for (int round = -1; measured && round < kRounds; ++round) {
        const auto ownRound = [&] { return measure(own, *core, flooding, figures, round >= 0, &reason); };
        const auto baselineRound = [&] {
            return !baseline ||
                   measure(baselineProgram, *baseline, flooding, baselineFigures, round >= 0, &reason);
        };
        measured = round % 2 == 0 ? ownRound() && baselineRound() : baselineRound() && ownRound();
    }
    for (const std::optional<Core>& started : {core, baseline}) {
        if (started) stopAndTime(*started->process);
    }
    if (!measured) {
        static_cast<void>(std::fprintf(stderr, "bench failed: %s\n", reason.toUtf8().constData()));
        return 1;
    }
    const bool compared = baseline.has_value();
    const auto against = [&](const Series& base, const char* unit, int decimals) {
        return compared ? "baseline " + describe(base, unit, decimals) : std::string("—");
    };
    const double healthRatio = ratio(figures.health, baselineFigures.health);
    const double statusRatio = ratio(figures.status, baselineFigures.status);
    const double idleGrowth = figures.idleKiB.median() - baselineFigures.idleKiB.median();
    std::vector<Row> rows = {
        {"GET /health, requests per second, the core on one CPU", describe(figures.health, "req/s", 0),
         against(baselineFigures.health, "req/s", 0), compared ? number(healthRatio, 2) + "×" : "—",
         "≥ 0.80×", !compared || healthRatio >= 0.8},
        {"GET /instance/status, requests per second, the core on one CPU",
         describe(figures.status, "req/s", 0), against(baselineFigures.status, "req/s", 0),
         compared ? number(statusRatio, 2) + "×" : "—", "≥ 0.80×", !compared || statusRatio >= 0.8},
        {"resident memory per idle connection (" + std::to_string(kIdleConnections) +
             " held by a fresh core)",
         describe(figures.idleKiB, "KiB", 2), against(baselineFigures.idleKiB, "KiB", 2),
         compared ? (idleGrowth >= 0 ? "+" : "") + number(idleGrowth, 2) + " KiB" : "—", "≤ 8 KiB",
         figures.idleKiB.median() <= 8},
    };
    const Latency& latency = figures.latency;
    const Latency& baseLatency = baselineFigures.latency;
    const auto latencyRow = [&](const char* what, const Series& figure, const Series& base,
                                const Series& quiet, bool flooded) {
        if (!flooding) {
            rows.push_back({std::string(what), "skipped: no account to flood from (" + noFlood + ")", "—",
                            "—", flooded ? "≤ 1000 ms" : "—", true});
            return;
        }
        // Under the flood, against the same core's quiet figure; quiet, against the baseline's.
        const double against = flooded ? ratio(figure, quiet) : ratio(figure, base);
        rows.push_back({std::string(what), describe(figure, "ms", 1),
                        compared ? "baseline " + describe(base, "ms", 1) : "—",
                        flooded    ? number(against, 1) + "× quiet"
                        : compared ? number(against, 2) + "×"
                                   : "—",
                        flooded ? "≤ 1000 ms" : "—", !flooded || figure.median() <= kMostUnderFloodMs});
    };
    latencyRow("the owner's GET /health, p50, quiet", latency.quietP50, baseLatency.quietP50,
               latency.quietP50, false);
    latencyRow("the owner's GET /health, p90, quiet", latency.quietP90, baseLatency.quietP90,
               latency.quietP90, false);
    latencyRow("the owner's GET /health, p50, another account floods the port", latency.floodP50,
               baseLatency.floodP50, latency.quietP50, true);
    latencyRow("the owner's GET /health, p90, another account floods the port", latency.floodP90,
               baseLatency.floodP90, latency.quietP90, true);
    printTable(rows);
    return 0;
}
