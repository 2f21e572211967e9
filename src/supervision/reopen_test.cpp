/*
 * Drives reopen and retryFromButton, which only post a task to the host's queue, and drains that
 * queue before looking at the results. The host's state is assigned directly instead of being
 * reached through a start-up. In the retry test a small script takes the runner's place and leaves
 * a line for each run.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <future>

#include <QWidget>

#include "desktop/desktop_view.h"
#include "host/host.h"
#include "support/host_bundle.h"
#include "support/interactive_app.h"

namespace {

// Waits until every task posted to the host's queue so far has run.
void drain(PLHost& host) {
    std::promise<void> done;
    // The task refers to done on this stack frame, which is sound because the wait below outlasts
    // it. Calling drain from a task on the same queue would wait for itself.
    host.work->async([&done] { done.set_value(); });
    done.get_future().wait();
}

TEST(Reopen, DuringStartUpOnlyNotesThatItIsStillStarting) {
    // These four states share the last branch of reopen, which logs and changes nothing.
    for (HostState state : {PREPARING, STARTING_CORE, CHECKING, STOPPING}) {
        SCOPED_TRACE(PLStateName(state).toStdString());
        QTemporaryDir dir;
        std::shared_ptr<PLHost> host = PLHost::init();
        host->logPath.set(dir.filePath("host.log"));
        host->state = state;
        host->reopen();
        drain(*host);
        EXPECT_EQ(logMessagesIn(dir.filePath("host.log")), QStringList({"reopen", "still starting"}));
        EXPECT_EQ(host->state.load(), state);
    }
}

TEST(Reopen, InErrorBringsTheHiddenWindowForwardAndRetriesNothing) {
    interactiveApplication();
    unsetenv("PELMORA_HEADLESS");
    QTemporaryDir dir;
    std::shared_ptr<PLHost> host = PLHost::init();
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
    host->logPath.set(dir.filePath("host.log"));
    view->installWindow();
    settle();
    QWidget* window = view->window.load();
    ASSERT_NE(window, nullptr);
    window->hide();
    host->state = ERROR;
    host->reopen();
    drain(*host);
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(logMessagesIn(dir.filePath("host.log")), QStringList({"reopen"}));
    EXPECT_EQ(host->state.load(), ERROR);
    delete window;
}

TEST(Retry, ForgetsTheCoreClearsTheNoticeAndRunsTheWholeSequence) {
    QTemporaryDir dir;
    std::shared_ptr<PLHost> host = PLHost::init();
    host->runnerPath = dir.filePath("runner");
    // Each run is counted; the settings hold no port, so the sequence fails again.
    writeScript(host->runnerPath,
                ("#!/bin/sh\necho run >> '" + dir.filePath("runs") + "'\necho host=127.0.0.1\n").toUtf8());
    host->state = ERROR;
    host->ownership = CoreOwnership::owned;
    host->corePid = 4242;
    host->notice.set("a notice");

    host->retryFromButton();
    drain(*host);
    // The first drain covers the task that the button posts, the second whatever that task posted
    // in turn.
    drain(*host);
    EXPECT_TRUE(host->notice.get().isEmpty());
    EXPECT_EQ(host->ownership.load(), CoreOwnership::none);
    EXPECT_EQ(host->corePid.load(), 0);
    // The script exits with 0 but prints only a host, and PLTakeSettings answers such settings
    // with status 78.
    EXPECT_EQ(host->errorStatus.load(), 78);
    QFile runs(dir.filePath("runs"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    EXPECT_EQ(runs.readAll(), "run\n") << "the settings are read afresh";
}

}  // namespace
