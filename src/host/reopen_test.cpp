/*
 * Tests what the host does when it is opened again or told to retry. Both reopen and
 * retryFromButton only post a step to the host's work queue, so a test drains that queue before it
 * looks at the state, the log or the files. Where a window is involved, settle() must follow for
 * the main thread's share. Scripts and a FakeCoreLink take the place of the real runner and core.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <future>

#include <QWidget>

#include "desktop/desktop_view.h"
#include "host/host.h"
#include "support/fake_core_link.h"
#include "support/host_bundle.h"
#include "support/host_parts.h"
#include "support/interactive_app.h"

namespace {

// Waits until every task posted to the host's queue so far has run.
void drain(PLHost& host) {
    // The queue runs tasks in order, so once this one runs the earlier ones are done. Whatever
    // those tasks posted themselves comes after it and needs another drain. Called from the queue
    // itself, this would wait for ever.
    std::promise<void> done;
    HostParts(host).work().async([&done] { done.set_value(); });
    done.get_future().wait();
}

TEST(ReopenThreads, DuringStartUpOnlyNotesThatItIsStillStarting) {
    for (HostState state : {PREPARING, STARTING_CORE, CHECKING, STOPPING}) {
        SCOPED_TRACE(PLStateName(state).toStdString());
        QTemporaryDir dir;
        std::shared_ptr<PLHost> host = PLHost::init();
        HostParts(host).hostLog().setPath(dir.filePath("host.log"));
        // Set on the status directly, since the host's own setState writes a "state=" line and the
        // log is compared whole below.
        HostParts(host).status().setState(state);
        host->reopen();
        drain(*host);
        EXPECT_EQ(logMessagesIn(dir.filePath("host.log")), QStringList({"reopen", "still starting"}));
        EXPECT_EQ(HostParts(host).status().state(), state);
    }
}

TEST(ReopenThreads, InErrorBringsTheHiddenWindowForwardAndRetriesNothing) {
    interactiveApplication();
    unsetenv("PELMORA_HEADLESS");
    QTemporaryDir dir;
    std::shared_ptr<PLHost> host = PLHost::init();
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
    HostParts(host).hostLog().setPath(dir.filePath("host.log"));
    view->installWindow();
    settle();
    QWidget* window = view->windowForTests();
    ASSERT_NE(window, nullptr);
    // Hidden first, so that being visible at the end can only come from the reopen.
    window->hide();
    HostParts(host).status().setState(ERROR);
    host->reopen();
    // The order matters: the step on work asks the view for the window, and only then does the
    // main thread have something to settle.
    drain(*host);
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(logMessagesIn(dir.filePath("host.log")), QStringList({"reopen"}));
    EXPECT_EQ(HostParts(host).status().state(), ERROR);
    delete window;
}

TEST(RetryThreads, ForgetsTheCoreClearsTheNoticeAndRunsTheWholeSequence) {
    QTemporaryDir dir;
    HostSetup setup = PLHost::setupFromEnvironment();
    setup.runnerPath = dir.filePath("runner");
    std::shared_ptr<PLHost> host = PLHost::init(setup);
    // Each run is counted; the settings hold no port, so the sequence fails again.
    writeScript(host->runnerPath(),
                ("#!/bin/sh\necho run >> '" + dir.filePath("runs") + "'\necho host=127.0.0.1\n").toUtf8());
    HostParts(host).status().setState(ERROR);
    HostParts(host).core().adopt(nullptr);
    HostParts(host).status().setNotice("a notice");

    host->retryFromButton();
    // The first drain covers the button's own step, the second the start that this step posts
    // behind it.
    drain(*host);
    drain(*host);
    EXPECT_TRUE(HostParts(host).status().notice().isEmpty());
    EXPECT_EQ(HostParts(host).core().ownership(), CoreOwnership::none);
    EXPECT_EQ(HostParts(host).core().pid(), 0);
    EXPECT_EQ(HostParts(host).status().failure().status, 78);
    QFile runs(dir.filePath("runs"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    // The script adds a line whatever mode it is run in, so a single "run" also shows that no core
    // was started after the settings were refused.
    EXPECT_EQ(runs.readAll(), "run\n") << "the settings are read afresh";
}

// The runner's version is whatever it reports at the first start (here not the host's own build
// version); an update installed under the running host shows as another version at a later start.
TEST(RetryThreads, AfterAnUpdateUnderTheRunningHostSaysSoAndStartsNoCore) {
    QTemporaryDir dir;
    // Something else answers on the port.
    const auto other = std::make_shared<FakeCoreLink>();
    other->answer(QStringLiteral("/health"), {.status = 404, .body = {}});
    const QString versionFile = dir.filePath("version");
    const auto installVersion = [&](const QByteArray& version) {
        QFile file(versionFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(version);
    };
    installVersion(PELMORA_FAKE_VERSION);
    HostSetup setup = PLHost::setupFromEnvironment();
    setup.runnerPath = dir.filePath("runner");
    setup.coreLink = other;
    std::shared_ptr<PLHost> host = PLHost::init(setup);
    // In core mode the script only leaves a file behind as proof that it was asked. Otherwise it
    // prints the settings, reading the version file at each run, so installVersion changes the
    // next answer without a new script. QString::arg replaces the numbered places and leaves %s
    // for the shell's printf.
    writeScript(
        host->runnerPath(),
        QStringLiteral("#!/bin/sh\nif [ \"$PELMORA_RUNNER_MODE\" = core ]; then touch '%1'; exit 0; fi\n"
                       "printf 'host=127.0.0.1\\nport=%2\\nversion=%s\\ndata=%3\\nlog=%4\\n' "
                       "\"$(cat '%5')\"\n")
            .arg(dir.filePath("core-started"), QString::number(47623), dir.filePath("data"),
                 dir.filePath("host.log"), versionFile)
            .toUtf8());

    host->begin();
    drain(*host);
    EXPECT_EQ(HostParts(host).status().failure().status, 69) << "the first start probed the port";
    // The baseline for the count after the retry: the first start takes the runner's version as it
    // comes and goes on to the port.
    ASSERT_EQ(other->requests().size(), 1);

    installVersion("2.8.0");
    host->retryFromButton();
    drain(*host);
    drain(*host);
    const FailureRecord failure = HostParts(host).status().failure();
    // The port would still answer 404, so a probe would have ended in 69 again; 78 shows that the
    // version is compared before the port is tried.
    EXPECT_EQ(failure.status, 78);
    EXPECT_EQ(failure.title, "Pelmora has been updated.");
    EXPECT_TRUE(
        failure.message.startsWith("Pelmora 2.8.0 is installed, but this Pelmora is " PELMORA_FAKE_VERSION
                                   " and works only with a core of its own version."))
        << failure.message.toStdString();
    EXPECT_EQ(other->requests().size(), 1) << "nothing was probed";
    EXPECT_FALSE(QFile::exists(dir.filePath("core-started")));
    EXPECT_TRUE(logMessagesIn(dir.filePath("host.log"))
                    .contains("the runner reports version 2.8.0; this is Pelmora " PELMORA_FAKE_VERSION));
}

}  // namespace
