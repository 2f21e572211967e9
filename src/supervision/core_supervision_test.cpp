/*
 * Exercises CoreSupervision with real /bin/sh children, so that signals, exits and waits are the
 * platform's own. The scripts differ in how they end: at SIGTERM, only at SIGKILL, or by
 * themselves. The results are read from the logged lines, from what ended returns and from whether
 * the child still runs.
 */
#include "supervision/core_supervision.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

ChildOptions shell(const std::string& script) {
    ChildOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    return options;
}

// The function that log() returns holds this, so a Lines object must outlive the stop call it is
// given to. stop logs on the calling thread, so said needs no lock.
struct Lines {
    QStringList said;
    CoreSupervision::Log log() {
        return [this](const QString& line) { said.push_back(line); };
    }
};

TEST(CoreSupervision, NothingIsSpawnedOnceAQuitHasBegun) {
    QTemporaryDir dir;
    const std::string marker = dir.filePath("spawned").toStdString();
    CoreSupervision core;
    // Starts as true, so the check below proves that beginQuit wrote false.
    bool ownsRunningCore = true;
    ASSERT_TRUE(core.beginQuit(&ownsRunningCore));
    EXPECT_FALSE(ownsRunningCore);
    EXPECT_FALSE(core.beginQuit(nullptr)) << "a second quit finds the first under way";

    std::string error;
    bool quitting = false;
    EXPECT_EQ(core.launch(shell("touch '" + marker + "'"), nullptr, &error, &quitting), nullptr);
    EXPECT_TRUE(quitting);
    EXPECT_EQ(core.ownership(), CoreOwnership::none);
    struct stat info {};
    EXPECT_NE(::lstat(marker.c_str(), &info), 0) << "the child never ran";
}

// A stop signals only the owned core that runs, through its handle, and its end is then expected; the
// end of a core that nobody stopped is not, and leaves no owned core behind.
TEST(CoreSupervision, StopsOnlyItsOwnCoreAndTellsExpectedEndsFromUnexpectedOnes) {
    struct Case {
        const char* name;
        std::string script;
        QStringList said;
    };
    // exec puts sleep in the shell's place, so SIGTERM reaches the sleep itself. The second script
    // outlasts the 1 s grace and needs SIGKILL, hence its extra line. %1 stands for the process
    // id, which is known only after the launch.
    const std::vector<Case> cases = {
        {"ends at SIGTERM",
         "exec sleep 30",
         {"stopping Pelmora Core (owned, process %1)", "Pelmora Core stopped"}},
        {"ignores SIGTERM",
         "trap '' TERM; : > \"$READY\"; while :; do sleep 0.05; done",
         {"stopping Pelmora Core (owned, process %1)", "Pelmora Core did not stop within 1s; ending it",
          "Pelmora Core stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string ready = dir.filePath("ready").toStdString();
        CoreSupervision core;
        std::string error;
        bool quitting = false;
        const std::shared_ptr<ChildProcess> task =
            core.launch(shell("READY='" + ready + "'; " + c.script), nullptr, &error, &quitting);
        ASSERT_TRUE(task) << error;
        EXPECT_EQ(core.ownership(), CoreOwnership::owned);
        EXPECT_EQ(core.pid(), task->pid());
        bool ownsRunningCore = false;
        // A second supervisor adopts the same child, so beginQuit can be tried on a running owned
        // core without setting the stopping flag of core itself.
        CoreSupervision other;
        other.adopt(task);
        ASSERT_TRUE(other.beginQuit(&ownsRunningCore));
        EXPECT_TRUE(ownsRunningCore);

        // A shell that ignores SIGTERM is signalled only once its trap is set.
        if (c.script.find("READY") != std::string::npos) {
            // The loop also ends when the shell dies early, so a broken script fails the checks
            // below instead of hanging here.
            struct stat info {};
            while (::lstat(ready.c_str(), &info) != 0 && task->isRunning()) std::this_thread::sleep_for(10ms);
        }
        Lines lines;
        core.stop(1s, lines.log());
        EXPECT_FALSE(task->isRunning());
        QStringList expected;
        // QString::arg warns when a text has no place marker, and the line about the grace period
        // has none, so only lines with %1 are filled in.
        for (const QString& line : c.said)
            expected.push_back(line.contains("%1") ? line.arg(task->pid()) : line);
        EXPECT_EQ(lines.said, expected);
        // stop left this id in expectedExitPid_, so the first call matches. That call also clears
        // task_, which is why the second one finds no current core.
        EXPECT_EQ(core.ended(task), CoreSupervision::End::expected);
        EXPECT_EQ(core.ended(task), CoreSupervision::End::notCurrent) << "an end counts once";
    }

    CoreSupervision core;
    std::string error;
    bool quitting = false;
    const std::shared_ptr<ChildProcess> task = core.launch(shell("exit 3"), nullptr, &error, &quitting);
    ASSERT_TRUE(task) << error;
    task->waitUntilExit();
    // No stop came before this exit, so expectedExitPid_ is still 0 and cannot equal the child's
    // id.
    EXPECT_EQ(core.ended(task), CoreSupervision::End::unexpected);
    EXPECT_EQ(core.ownership(), CoreOwnership::none);
}

TEST(CoreSupervision, ACoreItDidNotStartIsNeverSignalled) {
    CoreSupervision core;
    std::string error;
    bool quitting = false;
    const std::shared_ptr<ChildProcess> task =
        core.launch(shell("exec sleep 30"), nullptr, &error, &quitting);
    ASSERT_TRUE(task) << error;
    core.useRunning();
    Lines lines;
    core.stop(1s, lines.log());
    EXPECT_TRUE(lines.said.isEmpty());
    EXPECT_TRUE(task->isRunning());
    EXPECT_FALSE(core.answersAgainWithin(1s, 10ms, [] { return true; }))
        << "only an owned core is waited for";
    // core let go of the child in useRunning, so the test ends it through its own pointer.
    task->signal(SIGKILL);
    task->waitUntilExit();
}

TEST(CoreSupervision, TheWaitForAnAnswerEndsAtTheCoresExit) {
    CoreSupervision core;
    std::string error;
    bool quitting = false;
    const std::shared_ptr<ChildProcess> task = core.launch(shell("sleep 0.3"), nullptr, &error, &quitting);
    ASSERT_TRUE(task) << error;
    int asked = 0;
    // One question follows each 10 ms wait, so the third comes after about 30 ms, well within the
    // child's 0.3 s.
    EXPECT_TRUE(core.answersAgainWithin(5s, 10ms, [&asked] { return ++asked == 3; }));
    EXPECT_EQ(asked, 3);
    // Never answering: the exit ends the wait long before the patience would.
    EXPECT_FALSE(core.answersAgainWithin(60s, 50ms, [] { return false; }));
    EXPECT_FALSE(task->isRunning());
}

}  // namespace
