// The start-up road of the headless host against every kind of program on its port.
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <memory>

#include "support/host_bundle.h"

namespace {

// Gives English text, a blank line, then the Japanese. The tests compare it whole, after the title
// line "Pelmora: Pelmora cannot start.", so a change in the host's wording, punctuation or line
// breaks has to be made here as well.
QString portInUse(long port) {
    const QString p = QString::number(port);
    return "Another application is using port " + p +
           " on this computer. Quit that application, then open Pelmora "
           "again.\n\n別のアプリケーションがポート " +
           p + " を使用しています。そのアプリケーションを終了してから、もう一度 Pelmora を開いてください。";
}

// The counterpart of portInUse for a program that answers as a compatible core but fails the
// proof. Both cases end with status 69, so this text is what tells them apart in the report.
QString refusal(long port) {
    const QString p = QString::number(port);
    return "Something on port " + p +
           " answers like Pelmora but could not prove it is yours. It may belong to another user of this "
           "computer. It was left running. Quit it, then open Pelmora again.\n\nポート " +
           p +
           " で Pelmora のように応答するものがありますが、あなたのものであることを確認できませんでした。"
           "このコンピュータの別のユーザーのものかもしれません。停止していません。終了してから、もう一度 "
           "Pelmora "
           "を開いてください。";
}

// Cuts the report before its Details section, whose content varies from run to run. For
// "A\nB\n\nDetails:\nC" it returns "A\nB"; without such a section find gives npos and substr
// returns the whole text.
std::string reportHead(const std::string& error) {
    return error.substr(0, error.find("\n\nDetails:\n"));
}

// What a headless host made of a program on its port that it did not start.
struct ForeignRun {
    long port = 0;
    int status = -1;
    std::string report;
    QStringList log;
    // Sampled after the host has ended but before the FakeCore goes out of scope, so it shows what
    // the host did to the program and not the test's own cleanup.
    bool programLeftRunning = false;
};

// Starts the program and checks that it listens before the host is launched, so the host finds its
// port taken. The results are copied into ForeignRun because the bundle, the program and the host
// all end with this function. It uses EXPECT, not ASSERT, because a fatal assertion can only
// return from a void function.
ForeignRun runAgainstForeignProgram(const QStringList& programOptions) {
    HostBundle bundle;
    ForeignRun run;
    run.port = freeLoopbackPort();
    FakeCore other(bundle, run.port, programOptions);
    EXPECT_TRUE(other.listening());
    bundle.writeSettingsRunner(run.port);
    HostProcess host(bundle);
    EXPECT_TRUE(host.waitForExit(20));
    run.status = host.exitStatus();
    run.report = reportHead(host.standardError());
    run.log = bundle.logMessages();
    run.programLeftRunning = other.isRunning();
    return run;
}

// Each answer to the health request here has to count as a foreign program: the host reports the
// port as in use, and does not give the refusal kept for a core that fails its proof.
TEST(StartupThreads, PortHeldByAnythingButThisCoreIs69) {
    for (const QString health :
         {"plain", "other-version", "localhost-one", "upper-ok", "404", "array", "silent"}) {
        SCOPED_TRACE(health.toStdString());
        const ForeignRun run = runAgainstForeignProgram({"--health=" + health});
        EXPECT_EQ(run.status, 69);
        EXPECT_EQ(run.report, ("Pelmora: Pelmora cannot start.\n" + portInUse(run.port)).toStdString());
        EXPECT_TRUE(run.programLeftRunning) << "a program the host did not start is never signalled";
    }
}

// The user sees the same refusal in each case; the reason expected in the log is what shows which
// check failed. The first case passes no --write-key and so fails before any handshake, while the
// other two get as far as the handshake.
TEST(StartupThreads, CompatibleCoreThatCannotProveItselfIsRefusedAndLeftRunning) {
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{}, "no session folder"},
        {{"--write-key", "--handshake=refuse"}, "the session handshake was refused (status 401)"},
        {{"--write-key", "--handshake=bad-proof"},
         "the program on the port could not prove it is this account's Pelmora Core"},
    };
    for (const auto& [options, reason] : cases) {
        SCOPED_TRACE(reason.toStdString());
        const ForeignRun run = runAgainstForeignProgram(options);
        EXPECT_EQ(run.status, 69);
        EXPECT_EQ(run.report, ("Pelmora: Pelmora cannot start.\n" + refusal(run.port)).toStdString());
        EXPECT_TRUE(
            run.log.contains("not using the program on port " + QString::number(run.port) + ": " + reason));
        EXPECT_TRUE(run.programLeftRunning);
    }
}

// An adopted core skips STARTING_CORE and CHECKING: the state goes from PREPARING straight to
// CORE_READY, with external ownership.
TEST(StartupThreads, ProvenRunningCoreIsAdoptedAsExternal) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    FakeCore other(bundle, port, {"--write-key", "--provisioning=PROVISIONED", "--account=admin"});
    ASSERT_TRUE(other.listening());
    bundle.writeSettingsRunner(port);
    HostProcess host(bundle);
    ASSERT_TRUE(host.waitForLog("opening ", 20));
    const QStringList expected = {
        "state=PREPARING ownership=none",
        "using a running Pelmora this host did not start; it is left running on quit",
        "state=CORE_READY ownership=external",
        "provisioning=PROVISIONED",
        "state=READY ownership=external",
        "opening http://127.0.0.1:" + QString::number(port) + expectedPagePath(),
    };
    // mid(1) leaves out the log's first line. The rest must match in full and in order, so an
    // additional line fails the test too.
    EXPECT_EQ(bundle.logMessages().mid(1), expected);
    EXPECT_FALSE(bundle.readLog().contains("#pelmora-code")) << "the session code never reaches the log";
}

// The port goes in through PELMORA_PORT because the real runner is used here, not one from
// writeSettingsRunner. Waiting for "asking for attention", the last expected line, makes the log
// complete before it is read.
TEST(StartupThreads, TypicalRoadWithTheRealRunnerAndCore) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(port)});
    ASSERT_TRUE(host.waitForLog("asking for attention", 20));
    const QStringList messages = bundle.logMessages();
    ASSERT_GE(messages.size(), 4);
    // "started Pelmora Core (process 4321)" becomes "4321)" after section and "4321" after
    // chopped. The size check above keeps index 3 in range. As the number comes from the log
    // itself, the comparison below checks the line's form and place, not the number.
    const QString pid = messages[3].section("process ", 1).chopped(1);
    const QStringList expected = {
        QStringLiteral("prepared %1 (version %2, port %3, headless)")
            .arg(QFileInfo(bundle.bundle()).canonicalFilePath(), PELMORA_VERSION, QString::number(port)),
        "state=PREPARING ownership=none",
        "state=STARTING_CORE ownership=none",
        "started Pelmora Core (process " + pid + ")",
        "state=CHECKING ownership=owned",
        "state=CORE_READY ownership=owned",
        "provisioning=UNPROVISIONED",
        "state=UNPROVISIONED ownership=owned",
        "opening http://127.0.0.1:" + QString::number(port) + expectedPagePath(),
        "asking for attention (state=UNPROVISIONED)",
    };
    EXPECT_EQ(messages, expected);
    // Signal 0 delivers nothing; kill only reports whether the process exists. started() comes
    // first so that no pid is probed for a host that never ran.
    EXPECT_TRUE(host.started() && ::kill(host.pid(), 0) == 0) << "the host keeps running";
}

TEST(StartupThreads, ProvenCoreThatTookThePortWhileOursStartedIsAdopted) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    const QString pidFile = bundle.root() + "/other.pid";
    // The runner leaves behind a core that is not its own process, then ends. That core answers
    // "starting" for as long as the runner lives and once after, so the host sees our child gone
    // before the port answers ready.
    bundle.writeSettingsRunner(
        port, "sleep 0.2\n(" +
                  fakeCoreCommand(port, "--write-key --unready-until-gone=$$ --pid-file=" + pidFile) +
                  ") &\nwhile [ ! -s " + pidFile + " ]; do sleep 0.01; done\nexit 0");
    // Nothing else ends the left-behind core, whatever the test's outcome.
    const auto otherPid = [&] {
        // Yields 0 when the file cannot be opened or holds no number, so callers must check for a
        // positive value before they use it in kill.
        QFile pidText(pidFile);
        return pidText.open(QIODevice::ReadOnly) ? QString::fromUtf8(pidText.readAll()).trimmed().toInt() : 0;
    };
    // A scope guard: the pointer to bundle is only a non-null token, since unique_ptr calls its
    // deleter for non-null pointers only, and the deleter does not touch it. Declared after bundle
    // and before host, it runs once the host is gone and while the bundle still exists. The check
    // for a positive pid matters because kill with pid 0 would signal the test's own process
    // group.
    const std::unique_ptr<void, std::function<void(void*)>> endOther(&bundle, [&](void*) {
        if (otherPid() > 0) ::kill(otherPid(), SIGKILL);
    });
    HostProcess host(bundle);
    ASSERT_TRUE(host.waitForLog("opening ", 20));
    const pid_t other = otherPid();
    // A pid of 0 would make the last check of this test meaningless, as kill(0, 0) probes the
    // caller's own process group and succeeds.
    ASSERT_GT(other, 0);

    QStringList messages = bundle.logMessages();
    const qsizetype checking = messages.indexOf("state=CHECKING ownership=owned");
    // indexOf gives -1 when the line is absent, and mid would then start at the top of the log.
    ASSERT_GE(checking, 0);
    const QStringList expected = {
        "using a running Pelmora this host did not start; it is left running on quit",
        "state=CORE_READY ownership=external",
        "provisioning=UNPROVISIONED",
        "state=UNPROVISIONED ownership=external",
    };
    EXPECT_EQ(messages.mid(checking + 1, expected.size()), expected);
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(10));
    EXPECT_EQ(host.exitStatus(), 0);
    // The earlier list is a snapshot from before the quit, so the log is read again for the
    // closing lines.
    messages = bundle.logMessages();
    EXPECT_TRUE(messages.filter("Pelmora Core exited").isEmpty()) << "the end of our child is not a failure";
    EXPECT_EQ(messages.last(), "quitting; the running Pelmora was not started here and is left running");
    EXPECT_EQ(::kill(other, 0), 0) << "the adopted core is left running";
}

TEST(StartupThreads, OwnedCoreThatDiesWhenReadyIs71) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    const QString pidFile = bundle.root() + "/core.pid";
    bundle.writeSettingsRunner(
        port, fakeCoreCommand(port, "--write-key --provisioning=PROVISIONED --pid-file=" + pidFile));
    HostProcess host(bundle);
    // The core must be killed only after READY: one that ends while the host still waits for it is
    // a failed start, which exits with 70 instead of 71.
    ASSERT_TRUE(host.waitForLog("state=READY ownership=owned", 20));
    QFile pidText(pidFile);
    ASSERT_TRUE(pidText.open(QIODevice::ReadOnly));
    ::kill(QString::fromUtf8(pidText.readAll()).trimmed().toInt(), SIGKILL);
    ASSERT_TRUE(host.waitForExit(10));
    EXPECT_EQ(host.exitStatus(), 71);
    EXPECT_EQ(reportHead(host.standardError()),
              "Pelmora: Pelmora Core stopped unexpectedly.\nDetails are in the Pelmora log.\n\nPelmora Core "
              "が予期せず停止しました。");
    const QStringList messages = bundle.logMessages();
    // The 9 is the number of SIGKILL, the signal sent above. Ownership is already none when the
    // error state is logged, because the owned process is gone.
    const QStringList expectedEnd = {"Pelmora Core exited (9)", "state=ERROR ownership=none",
                                     "error 71: Pelmora Core stopped unexpectedly."};
    EXPECT_EQ(messages.mid(messages.size() - 3), expectedEnd);
}

struct OwnedCase {
    const char* name;
    // Options for the fake core; the test appends --pid-file so that it can learn the core's pid.
    QString coreOptions;
    QStringList environment;
    // A %1 left in a line stands for the core's pid, which is known only once the case has run.
    QStringList expectedTail;  // the log's last lines, from CHECKING on
};

TEST(StartupThreads, OwnedCoreThatDoesNotFinishStartingIs70) {
    // One second where the core's state does not matter; two where it must first have ignored SIGTERM.
    const QString timeoutLine = "Pelmora Core did not answer as Pelmora within %1s";
    const QString verify =
        "Pelmora Core could not be verified: the program on the port could not prove it is this account's "
        "Pelmora Core";
    // timeoutLine.arg fills in the seconds at once, while "process %1" stays open for the pid. The
    // case that exits by itself has no stopping lines, since nothing is left to stop; its timeout
    // of 30 seconds is far beyond the 0.2 after which the core ends, so the exit and not the
    // timeout decides it.
    const std::vector<OwnedCase> cases = {
        {"never ready",
         "--never-ready",
         {"PELMORA_START_TIMEOUT=1"},
         {timeoutLine.arg(1), "stopping Pelmora Core (owned, process %1)", "Pelmora Core stopped",
          "state=ERROR ownership=owned", "error 70: Pelmora did not finish starting."}},
        {"ignores SIGTERM",
         "--never-ready --ignore-term",
         {"PELMORA_START_TIMEOUT=2", "PELMORA_STOP_GRACE=1"},
         {timeoutLine.arg(2), "stopping Pelmora Core (owned, process %1)",
          "Pelmora Core did not stop within 1s; ending it", "Pelmora Core stopped",
          "state=ERROR ownership=owned", "error 70: Pelmora did not finish starting."}},
        {"exits during the wait",
         "--never-ready --exit-after=0.2",
         {"PELMORA_START_TIMEOUT=30"},
         {"state=ERROR ownership=owned", "error 70: Pelmora did not finish starting."}},
        {"fails the handshake after it answered ready",
         "--write-key --handshake=bad-proof",
         {},
         {verify, "stopping Pelmora Core (owned, process %1)", "Pelmora Core stopped",
          "state=ERROR ownership=owned", "error 70: Pelmora did not finish starting."}},
    };
    for (const OwnedCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostBundle bundle;
        const long port = freeLoopbackPort();
        const QString pidFile = bundle.root() + "/core.pid";
        bundle.writeSettingsRunner(port, fakeCoreCommand(port, c.coreOptions + " --pid-file=" + pidFile));
        HostProcess host(bundle, c.environment);
        // Longer than the largest start timeout among the cases, 30 seconds.
        ASSERT_TRUE(host.waitForExit(40));
        EXPECT_EQ(host.exitStatus(), 70);
        const std::string error = host.standardError();
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(error.rfind("Pelmora: Pelmora did not finish starting.\n", 0), 0u) << error;
        // The first and last match coincide only if the section does not occur twice.
        EXPECT_EQ(error.find("\nDetails:\n"), error.rfind("\nDetails:\n")) << "one report: " << error;

        QFile pidText(pidFile);
        ASSERT_TRUE(pidText.open(QIODevice::ReadOnly));
        const QString pid = QString::fromUtf8(pidText.readAll()).trimmed();
        EXPECT_NE(::kill(pid.toInt(), 0), 0) << "the started core is gone";

        QStringList messages = bundle.logMessages();
        const qsizetype checking = messages.indexOf("state=CHECKING ownership=owned");
        // The two lines before CHECKING are read next, so the index must be at least 2; this also
        // rules out the -1 of a missing line.
        ASSERT_GE(checking, 2);
        EXPECT_EQ(messages[checking - 1], "started Pelmora Core (process " + pid + ")");
        EXPECT_EQ(messages[checking - 2], "state=STARTING_CORE ownership=none");
        QStringList expected;
        // Lines without a marker are passed through as they are, because QString::arg warns when
        // there is nothing to replace.
        for (const QString& line : c.expectedTail) expected << (line.contains("%1") ? line.arg(pid) : line);
        EXPECT_EQ(messages.mid(checking + 1, expected.size()), expected);
    }
}

}  // namespace
