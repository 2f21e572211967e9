// A core of the host's own that misbehaves as a hung, stopped or chattering program would: the headless
// host ends within the time-outs it was given, says what happened, and leaves no core behind.
#include <gtest/gtest.h>

#include <signal.h>

#include "support/host_bundle.h"

namespace {

// What the test does once the host has said that Pelmora is ready.
enum class Then { nothing, quit, stopTheCoreThenQuit };

struct CoreFault {
    const char* name;
    QString coreOptions;  // the fake core's; none for the real core
    QStringList environment;
    Then then;
    int status;
    QString reportHead;        // the start of standard error
    QStringList expectedTail;  // the host log's last lines; %1 is the core's process id
};

TEST(CoreFault, TheHostEndsWithinItsTimeOutsSaysWhyAndLeavesNoCore) {
    const QString notInTime = "Pelmora Core did not answer as Pelmora within 2s";
    const QString stopping = "stopping Pelmora Core (owned, process %1)";
    const QString didNotFinish =
        "Pelmora: Pelmora did not finish starting.\nPelmora Core did not answer in time. Details are in the "
        "Pelmora log.\n\nPelmora の起動を完了できませんでした。\n\nDetails:\n";
    const std::vector<CoreFault> faults = {
        {"holds its port open but never answers",
         "--health=silent",
         {"PELMORA_START_TIMEOUT=2"},
         Then::nothing,
         70,
         didNotFinish,
         {notInTime, stopping, "Pelmora Core stopped", "state=ERROR ownership=owned",
          "error 70: Pelmora did not finish starting."}},
        {"is stopped (SIGSTOP) as soon as it holds its port",
         "--write-key --stop-self",
         {"PELMORA_START_TIMEOUT=2", "PELMORA_STOP_GRACE=1"},
         Then::nothing,
         70,
         didNotFinish,
         {notInTime, stopping, "Pelmora Core did not stop within 1s; ending it", "Pelmora Core stopped",
          "state=ERROR ownership=owned", "error 70: Pelmora did not finish starting."}},
        {"floods its standard output and error before it listens and after",
         "--write-key --flood",
         {},
         Then::quit,
         0,
         "",
         {"state=STOPPING ownership=owned", stopping, "Pelmora Core stopped", "quit"}},
        {"is stopped (SIGSTOP) once ready, then the host quits",
         "",
         {"PELMORA_STOP_GRACE=1"},
         Then::stopTheCoreThenQuit,
         0,
         "",
         {"state=STOPPING ownership=owned", stopping, "Pelmora Core did not stop within 1s; ending it",
          "Pelmora Core stopped", "quit"}},
    };
    for (const CoreFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        HostBundle bundle;
        const long port = freeLoopbackPort();
        QStringList environment = fault.environment;
        if (fault.coreOptions.isEmpty()) {
            bundle.useRealCompanions();
            environment << "PELMORA_PORT=" + QString::number(port);
        } else {
            bundle.writeSettingsRunner(port, fakeCoreCommand(port, fault.coreOptions));
        }
        HostProcess host(bundle, environment);
        if (fault.then != Then::nothing) {
            ASSERT_TRUE(waitUntil([&] { return !host.standardOutput().empty(); }, 20)) << "not ready";
            EXPECT_EQ(host.standardOutput().rfind("Pelmora is ready on 127.0.0.1 port ", 0), 0u);
            const pid_t core = ownedCorePids(bundle).value(0).toInt();
            ASSERT_GT(core, 0);
            if (fault.then == Then::stopTheCoreThenQuit) {
                ASSERT_EQ(::kill(core, SIGSTOP), 0);
            }
            host.signal(SIGTERM);
        }
        // Well past every time-out the host was given: a longer wait would be a hang.
        ASSERT_TRUE(host.waitForExit(20)) << bundle.readLog().toStdString();
        EXPECT_EQ(host.exitStatus(), fault.status);
        EXPECT_EQ(host.standardError().substr(0, fault.reportHead.toUtf8().size()),
                  fault.reportHead.toStdString());

        const QStringList pids = ownedCorePids(bundle);
        ASSERT_EQ(pids.size(), 1);
        EXPECT_NE(::kill(pids[0].toInt(), 0), 0) << "the core is gone, reaped by the host";
        EXPECT_FALSE(acceptsConnections(port));
        QStringList expected;
        for (const QString& line : fault.expectedTail)
            expected << (line.contains("%1") ? line.arg(pids[0]) : line);
        const QStringList messages = bundle.logMessages();
        EXPECT_EQ(messages.mid(messages.size() - expected.size()).join('\n').toStdString(),
                  expected.join('\n').toStdString());
    }
}

}  // namespace
