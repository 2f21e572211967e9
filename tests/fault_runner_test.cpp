// A runner that is slow or loud in mode "prepare": the host waits it out, takes what it needs from its
// output and goes on to start the core, or tells its failure in a few lines; a quit while it waits ends
// the host at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include "desktop/desktop_view.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/interactive_app.h"

namespace {

struct RunnerFault {
    const char* name;
    QString prepare;  // shell lines run before the settings are printed
};

TEST(RunnerFault, TheHostWaitsOutASlowOrLoudRunnerAndStarts) {
    const std::vector<RunnerFault> faults = {
        {"hangs for a while", "sleep 3"},
        {"floods its standard error", "head -c 10000000 /dev/zero | tr '\\0' e >&2"},
        // The settings come last, after 900 kB of lines the host ignores and a port that a later line
        // replaces.
        {"prints 900 kB of settings",
         "echo port=1; yes 'note=not a setting of the host' | head -c 900000; echo"},
    };
    for (const RunnerFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        HostBundle bundle;
        const long port = freeLoopbackPort();
        bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"), fault.prepare);
        HostProcess host(bundle);
        ASSERT_TRUE(waitUntil([&] { return !host.standardOutput().empty(); }, 30)) << host.standardError();
        EXPECT_EQ(
            host.standardOutput().rfind("Pelmora is ready on 127.0.0.1 port " + std::to_string(port), 0), 0u);
        EXPECT_EQ(bundle.logMessages().value(0), QStringLiteral("prepared %1 (version %2, port %3, headless)")
                                                     .arg(QFileInfo(bundle.bundle()).canonicalFilePath(),
                                                          PELMORA_FAKE_VERSION, QString::number(port)));
        host.signal(SIGTERM);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 0);
        EXPECT_EQ(host.standardError(), "");
        EXPECT_FALSE(acceptsConnections(port)) << "the core was stopped";
    }
}

}  // namespace

TEST(RunnerFault, AQuitWhileTheRunnerHangsEndsTheHostAtOnce) {
    HostBundle bundle;
    const QString pidFile = bundle.root() + "/runner.pid";
    bundle.writeSettingsRunner(freeLoopbackPort(), "exit 0", "echo $$ > " + pidFile + "; exec sleep 60");
    HostProcess host(bundle);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(pidFile); }, 10));
    host.signal(SIGTERM);
    // The runner's hang is far longer: the quit does not wait for it.
    EXPECT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0);
    EXPECT_EQ(host.standardError(), "");
    // Only an owned core is ever signalled: the runner is left to end by itself, which it does at its
    // first word now that its pipes are closed.
    const pid_t runner = QString::fromStdString(readAll(pidFile)).trimmed().toInt();
    EXPECT_EQ(::kill(runner, 0), 0);
    ::kill(runner, SIGKILL);
}

// Ten megabytes on standard error after the title: the user is told the runner's failure in a few
// lines, headless on standard error and in the status window (this process's, on the offscreen
// platform), which must not spend minutes laying out megabytes of text.
TEST(RunnerFault, AFailureFloodedWithTextIsToldInAFewLines) {
    const QString flood =
        "{ echo 'Pelmora: The runner failed.'; head -c 10000000 /dev/zero | tr '\\0' e; echo; } >&2; exit 1";
    {
        HostBundle bundle;
        bundle.writeRunner(flood);
        HostProcess host(bundle);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 1);
        const std::string error = host.standardError();
        EXPECT_EQ(error.rfind("Pelmora: The runner failed.\neeee", 0), 0u);
        EXPECT_LT(error.size(), 20000u);
    }
    interactiveApplication();
    ::unsetenv("PELMORA_HEADLESS");
    HostBundle bundle;
    bundle.writeRunner(flood);
    HostSetup setup = PLHost::setupFromEnvironment();
    setup.runnerPath = bundle.macos() + "/pelmora";
    const std::shared_ptr<PLHost> host = PLHost::init(setup);
    const std::shared_ptr<DesktopView> view = attachDesktopView(host);
    view->installWindow();
    const auto* headline = view->windowForTests()->findChild<QLabel*>("headline");
    ASSERT_NE(headline, nullptr);
    host->begin();
    ASSERT_TRUE(settleUntil([&] { return headline->text() == "The runner failed."; }, 60));
    const QString detail = view->windowForTests()->findChild<QLabel*>("detail")->text();
    EXPECT_TRUE(detail.startsWith("eeee")) << detail.left(100).toStdString();
    EXPECT_TRUE(detail.endsWith("…"));
    EXPECT_LT(detail.size(), 10000);
    view->destroyWindowForTests();
}
