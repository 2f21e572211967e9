// Reopening the interactive host by launching it again, with the browser replaced by a script that
// keeps each redirect page it is handed.
#include <gtest/gtest.h>

#include <signal.h>

#include <QRegularExpression>

#include <optional>

#include "support/fake_browser.h"
#include "support/fake_core_scene.h"
#include "support/host_bundle.h"

namespace {

// Launches a second host process while a first one runs and checks what reaches the browser, the
// log and the core. The tests count redirect pages with pagesOpened: one page means the first host
// is up, a second page means the reopen has taken effect. The second process must exit soon, while
// the first stays. Later tests take the core away between the two launches, by destroying it or by
// freezing it with SIGSTOP, and then read the order of the log messages.
TEST(ReopenThreads, SecondLaunchOpensTheControlCenterAgainWithAFreshCode) {
    FakeCoreScene scene;
    ASSERT_TRUE(scene.core.listening());
    HostProcess first(scene.bundle, scene.environment);
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == 1; }, 20));

    HostProcess second(scene.bundle, scene.environment);
    ASSERT_TRUE(second.waitForExit(10));
    EXPECT_EQ(second.exitStatus(), 0);
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == 2; }, 10));

    // The only capture group is the code of 64 hex digits. The page path is escaped because it is
    // text inside a pattern, and the two-argument arg fills both places in one pass.
    const QRegularExpression redirect(
        QStringLiteral(
            "location\\.replace\\(\"http://[0-9a-f]{32}\\.localhost:%1%2#pelmora-code=([0-9a-f]{64})\"\\)")
            .arg(QString::number(scene.port), QRegularExpression::escape(expectedPagePath())));
    const QStringList pages = pagesOpened(scene.bundle);
    const QString firstCode = redirect.match(pages[0]).captured(1);
    const QString secondCode = redirect.match(pages[1]).captured(1);
    // captured(1) is empty when the page does not match, and a single empty code would pass the
    // inequality below without proving anything.
    ASSERT_FALSE(firstCode.isEmpty()) << pages[0].toStdString();
    ASSERT_FALSE(secondCode.isEmpty()) << pages[1].toStdString();
    EXPECT_NE(firstCode, secondCode);
    EXPECT_EQ(lastPageMode(scene.bundle), "600") << "the page with the code is private";

    const QStringList messages = scene.bundle.logMessages();
    EXPECT_EQ(messages.filter(QRegularExpression("^opening ")).size(), 2);
    EXPECT_TRUE(messages.contains("reopen"));
    EXPECT_FALSE(scene.bundle.readLog().contains(firstCode) || scene.bundle.readLog().contains(secondCode));
}

TEST(ReopenThreads, AfterTheCoreDiedTheHostStartsAgain) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
    const QStringList environment = interactiveEnvironment(bundle);
    // Optional, so that the test can end this core halfway through while the bundle and the hosts
    // live on.
    std::optional<FakeCore> external;
    external.emplace(bundle, port, QStringList{"--write-key"});
    ASSERT_TRUE(external->listening());
    HostProcess first(bundle, environment);
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20));
    // The external core dies (nothing watches it); the next reopen finds the port empty.
    external.reset();
    HostProcess second(bundle, environment);
    ASSERT_TRUE(second.waitForExit(10));
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 2; }, 20));
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("host: Pelmora Core no longer answers; starting again\n"));
    // The core that was destroyed belonged to the test, so owned here can only describe the start
    // that followed.
    EXPECT_TRUE(log.contains("host: state=CHECKING ownership=owned\n"));
}

// The host's own core runs but answers nothing (frozen, as under a flood of slow connections), and a
// second launch reopens the host.
class ReopenOfAFrozenCoreThreads : public ::testing::Test {
  protected:
    // Returns once the second launch has exited, so the first host may still be in the middle of
    // the reopen when a test body begins. A failed ASSERT here keeps that body from running.
    void SetUp() override {
        bundle.useRealCompanions();
        // The frozen core answers no probe: the reopen's patience with it would only be waited out.
        environment << "PELMORA_PORT=" + QString::number(port) << "PELMORA_STOP_GRACE=1"
                    << "PELMORA_REOPEN_PATIENCE_MS=0";
        first.emplace(bundle, environment);
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20));
        // value(0) gives an empty string when no core is listed. The assert must catch that before
        // toInt turns it into 0, because kill(0, SIGSTOP) would stop the test's own process group.
        frozen = ownedCorePids(bundle).value(0);
        ASSERT_FALSE(frozen.isEmpty());
        ASSERT_EQ(::kill(frozen.toInt(), SIGSTOP), 0);
        HostProcess second(bundle, environment);
        ASSERT_TRUE(second.waitForExit(10));
    }

    // Members are initialised in this order and destroyed in reverse: environment needs the
    // bundle, and first must be gone before the bundle it was launched from.
    HostBundle bundle;
    const long port = freeLoopbackPort();
    QStringList environment = interactiveEnvironment(bundle);
    std::optional<HostProcess> first;
    QString frozen;
};

TEST_F(ReopenOfAFrozenCoreThreads, StopsItBeforeTheHostStartsAgain) {
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 2; }, 40))
        << bundle.readLog().toStdString();
    const QStringList messages = bundle.logMessages();
    const qsizetype stopping = messages.indexOf("stopping Pelmora Core (owned, process " + frozen + ")");
    const qsizetype startingAgain = messages.indexOf("Pelmora Core no longer answers; starting again");
    // A missing message has index -1, and any startingAgain that was found, say 5, would then
    // count as later.
    ASSERT_GE(stopping, 0) << bundle.readLog().toStdString();
    EXPECT_GT(startingAgain, stopping);
    EXPECT_EQ(messages.filter(QRegularExpression("^error ")).size(), 0)
        << "the port was not blamed on another";
    // Signal 0 only asks whether the process exists. A dead child that nobody has reaped still
    // exists, so this also shows that it was reaped.
    EXPECT_NE(::kill(frozen.toInt(), 0), 0) << "the core that hung is gone";
    const QStringList pids = ownedCorePids(bundle);
    // The list keeps cores that have ended: the frozen one is gone by now and still counts, so
    // pids[1] is its replacement.
    ASSERT_EQ(pids.size(), 2);

    first->signal(SIGTERM);
    ASSERT_TRUE(first->waitForExit(20));
    EXPECT_NE(::kill(pids[1].toInt(), 0), 0) << "the new core is stopped at quit";
}

// A quit while the reopen stops the frozen core: the reopen's start-over never runs after the quit, and
// no core outlives the host.
TEST_F(ReopenOfAFrozenCoreThreads, AQuitDuringItStartsNothingAfterIt) {
    // SetUp does not wait for this message. Without the wait, the quit could arrive before the
    // reopen and test nothing.
    ASSERT_TRUE(first->waitForLog("reopen", 10));
    first->signal(SIGTERM);
    ASSERT_TRUE(first->waitForExit(30));
    EXPECT_EQ(first->exitStatus(), 0);

    const QStringList messages = bundle.logMessages();
    const qsizetype stopping = messages.indexOf(QRegularExpression("^state=STOPPING .*"));
    ASSERT_GE(stopping, 0) << bundle.readLog().toStdString();
    // Only messages from the quit onwards matter; the first start logged its own before that.
    EXPECT_TRUE(messages.mid(stopping).filter(QRegularExpression("^state=PREPARING ")).isEmpty())
        << bundle.readLog().toStdString();
    EXPECT_EQ(ownedCorePids(bundle), QStringList{frozen}) << "no core was started after the quit";
    EXPECT_NE(::kill(frozen.toInt(), 0), 0) << "the frozen core is gone";
    EXPECT_FALSE(acceptsConnections(port));
}

}  // namespace
