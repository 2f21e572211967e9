// Quitting the headless host by signal: an owned core is stopped first, another one is left running.
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QRegularExpression>

#include "support/fake_browser.h"
#include "support/host_bundle.h"
#include "support/scoped_home.h"
#include "support/session_manager.h"
#include "support/virtual_display.h"

namespace {

// Gives the first pid that ownedCorePids reports, or an empty string when there is none. Callers
// that go on to probe the pid assert that it isn't empty: toInt() turns an empty string into 0,
// and kill(0, 0) addresses the test's own process group and succeeds, which would look like a core
// that is still alive.
QString ownedPid(const HostBundle& bundle) {
    const QStringList pids = ownedCorePids(bundle);
    return pids.isEmpty() ? QString() : pids.first();
}

TEST(QuitThreads, EachQuitSignalStopsTheOwnedRealCoreFirst) {
    // A new bundle and port for each signal keep one run's log lines and key file out of the next
    // run's checks.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        HostBundle bundle;
        bundle.useRealCompanions();
        const long port = freeLoopbackPort();
        HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(port)});
        ASSERT_TRUE(host.waitForLog("opening ", 20));
        // Checked before the signal, so that the file's absence afterwards shows a removal and not
        // a key that was never written.
        ASSERT_TRUE(QFile::exists(sessionKeyFileIn(bundle.home(), port)));
        const QString pid = ownedPid(bundle);
        ASSERT_FALSE(pid.isEmpty());

        host.signal(signalNumber);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 0);
        // Signal 0 delivers nothing and only asks whether the process exists, so a non-zero result
        // means that it is gone.
        EXPECT_NE(::kill(pid.toInt(), 0), 0) << "the core is gone before the host exits";
        EXPECT_FALSE(QFile::exists(sessionKeyFileIn(bundle.home(), port))) << "the core removed its key file";
        const QStringList messages = bundle.logMessages();
        const QStringList expectedEnd = {"state=STOPPING ownership=owned",
                                         "stopping Pelmora Core (owned, process " + pid + ")",
                                         "Pelmora Core stopped", "quit"};
        // Comparing the last four messages as a list fixes their order too: a line logged between
        // them or after "quit" fails the test.
        EXPECT_EQ(messages.mid(messages.size() - 4), expectedEnd);
        EXPECT_EQ(host.standardError(), "");
    }
}

TEST(QuitThreads, ExternalCoreIsLeftRunning) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    FakeCore other(bundle, port, {"--write-key"});
    // The other core has to listen before the host starts, or the host would find the port empty.
    ASSERT_TRUE(other.listening());
    bundle.writeSettingsRunner(port);
    HostProcess host(bundle);
    ASSERT_TRUE(host.waitForLog("opening ", 20));
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(10));
    EXPECT_EQ(host.exitStatus(), 0);
    EXPECT_EQ(bundle.logMessages().last(),
              "quitting; the running Pelmora was not started here and is left running");
    // The last-line check alone would miss the same message logged twice.
    EXPECT_EQ(bundle.logMessages().filter("quitting;").size(), 1);
    EXPECT_TRUE(other.isRunning());
}

TEST(QuitThreads, SecondSignalDuringASlowStopMakesNoSecondStop) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    // This core ignores SIGTERM, so the stop lasts the whole grace of one second and leaves time
    // for the later signals to arrive during it.
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key --ignore-term"));
    HostProcess host(bundle, {"PELMORA_STOP_GRACE=1"});
    ASSERT_TRUE(host.waitForLog("opening ", 20));
    host.signal(SIGTERM);
    // Waiting for this line puts the next two signals inside the stop. Sent sooner, the second
    // SIGTERM could merge with a first one still pending and test nothing.
    ASSERT_TRUE(host.waitForLog("stopping Pelmora Core", 5));
    host.signal(SIGTERM);
    host.signal(SIGINT);
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0);
    const QStringList messages = bundle.logMessages();
    EXPECT_EQ(messages.filter("stopping Pelmora Core").size(), 1);
    EXPECT_EQ(messages.filter("state=STOPPING").size(), 1);
    const QString pid = ownedPid(bundle);
    const QStringList expectedEnd = {
        "state=STOPPING ownership=owned", "stopping Pelmora Core (owned, process " + pid + ")",
        "Pelmora Core did not stop within 1s; ending it", "Pelmora Core stopped", "quit"};
    // Five lines here and not four, because the expired grace adds its own message between the
    // stop and its end.
    EXPECT_EQ(messages.mid(messages.size() - 5), expectedEnd);
}

TEST(QuitThreads, QuitDuringTheReadinessWaitWaitsForTheStartUpToEnd) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key --ready-after=1"));
    HostProcess host(bundle);
    // The signal goes out as soon as this state is logged, while the core delays its readiness.
    ASSERT_TRUE(host.waitForLog("state=CHECKING", 20));
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0);
    const QStringList messages = bundle.logMessages();
    // With a regular expression, indexOf matches whole entries, hence the trailing ".*"; a missing
    // entry gives -1.
    const qsizetype opening = messages.indexOf(QRegularExpression("opening .*"));
    const qsizetype stoppingState = messages.indexOf("state=STOPPING ownership=owned");
    ASSERT_GE(opening, 0) << "the start-up ran to its end";
    // A stopping line that was never logged fails here as well, since -1 is below any index found.
    EXPECT_GT(stoppingState, opening);
    EXPECT_EQ(messages.last(), "quit");
}

// The interactive road starts while the tray icon, the menus and the window are still being set up: a
// quit at such a moment, before the window is there, still stops the core that the road started before
// the host ends.
TEST(QuitThreads, AQuitWhileTheWindowIsSetUpLeavesNoCoreRunning) {
    for (const char* moment : {"state=PREPARING", "started Pelmora Core"}) {
        SCOPED_TRACE(moment);
        HostBundle bundle;
        const long port = freeLoopbackPort();
        bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
        HostProcess host(bundle, interactiveEnvironment(bundle));
        ASSERT_TRUE(host.waitForLog(moment, 20));
        host.signal(SIGTERM);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 0);
        // The list may be empty if the quit came before a core was started. The loop then checks
        // nothing, and the port check below still catches a core that listens.
        for (const QString& pid : ownedCorePids(bundle))
            EXPECT_NE(::kill(pid.toInt(), 0), 0) << "core " << pid.toStdString() << " outlived the host";
        EXPECT_FALSE(acceptsConnections(port));
    }
}

// A logout: the session manager asks the host to save itself before the session ends, and the host quits
// as at any quit, its own core stopped before the session goes on.
TEST(QuitThreads, ALogoutStopsTheOwnedCoreBeforeTheSessionEnds) {
    VirtualDisplay display(VirtualDisplay::Tray::none);
    ASSERT_TRUE(display.started()) << display.failure().toStdString();
    SessionManager session;
    ASSERT_TRUE(session.started()) << session.failure().toStdString();
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    HostProcess host(bundle, interactiveEnvironment(bundle) + display.environment() +
                                 QStringList{"PELMORA_PORT=" + QString::number(port),
                                             "SESSION_MANAGER=" + session.address()});
    ASSERT_TRUE(host.waitForLog("opening ", 20)) << host.standardError();
    const QString pid = ownedPid(bundle);
    ASSERT_FALSE(pid.isEmpty());
    // The host must have joined the session first, or endSession would have no client to ask.
    ASSERT_TRUE(session.waitForClient(10));

    // No signal is sent in this test: the request of the session manager alone has to bring about
    // the same four closing messages as a quit by signal.
    session.endSession();
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0);
    EXPECT_NE(::kill(pid.toInt(), 0), 0) << "the core is gone";
    const QStringList messages = bundle.logMessages();
    const QStringList expectedEnd = {"state=STOPPING ownership=owned",
                                     "stopping Pelmora Core (owned, process " + pid + ")",
                                     "Pelmora Core stopped", "quit"};
    EXPECT_EQ(messages.mid(messages.size() - 4), expectedEnd);
}

}  // namespace
