/*
 * Runs a table of cases against a real WakeUp, each in a fresh temporary folder: a second thread
 * acts about 50 ms into a wait, whose result must match the case. Some cases get their starting
 * state by name, so renaming one can change its setup.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "platform/wake_up.h"

namespace {

using namespace std::chrono_literals;

bool writeFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("key") == 3;
}

TEST(WakeUp, EndsTheWaitWhenTheFileAppearsWholeOrWhenTold) {
    struct Case {
        const char* name;
        // What happens while the wait runs, in the folder that holds "session/key".
        std::function<void(const QString& root, WakeUp& wakeUp)> act;
        bool woken;
    };
    const Case cases[] = {
        {"renamed into place",
         [](const QString& root, WakeUp&) {
             // Writing the temporary file leaves the watched path untouched; only the rename makes
             // the key appear.
             writeFile(root + "/session/key.tmp");
             QFile::rename(root + "/session/key.tmp", root + "/session/key");
         },
         true},
        {"written in place", [](const QString& root, WakeUp&) { writeFile(root + "/session/key"); }, true},
        {"its folder made first",
         [](const QString& root, WakeUp&) {
             QDir().mkpath(root + "/session");
             writeFile(root + "/session/key");
         },
         true},
        {"told by another thread", [](const QString&, WakeUp& wakeUp) { wakeUp.wake(); }, true},
        {"another file", [](const QString& root, WakeUp&) { writeFile(root + "/session/other"); }, false},
        // A key file that an earlier core left is news only once it is replaced.
        {"left before and replaced",
         [](const QString& root, WakeUp&) {
             // Made while the old key still exists, so the two files cannot share an inode number.
             writeFile(root + "/session/key.tmp");
             // QFile::rename does not overwrite, so the old key goes first. A look in between
             // finds no file and waits on.
             QFile::remove(root + "/session/key");
             QFile::rename(root + "/session/key.tmp", root + "/session/key");
         },
         true},
        {"left before and untouched", [](const QString&, WakeUp&) {}, false},
        {"nothing", [](const QString&, WakeUp&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(QDir().mkpath(root.path() + "/session"));
        if (std::string_view(c.name) == "its folder made first")
            QDir(root.path() + "/session").removeRecursively();
        const bool leftBefore = std::string_view(c.name).starts_with("left before");
        ASSERT_TRUE(!leftBefore || writeFile(root.path() + "/session/key"));
        // Made after the setup, so that its first look records a key left before.
        WakeUp wakeUp((root.path() + "/session/key").toStdString());
        // Nothing has happened since the wake-up was made.
        EXPECT_FALSE(wakeUp.waitUntil(std::chrono::steady_clock::now() + 10ms));
        std::thread actor([&] {
            std::this_thread::sleep_for(50ms);
            c.act(root.path(), wakeUp);
        });
        // A woken wait ends long before this deadline; one that is not woken reaches it.
        const auto deadline = std::chrono::steady_clock::now() + (c.woken ? 10s : 400ms);
        // An unwoken case waits 400 ms, past the first 100 ms, so the slower pace is covered too.
        // EXPECT lets the test go on to the join; returning with the thread unjoined would
        // terminate the process.
        EXPECT_EQ(wakeUp.waitUntil(deadline), c.woken);
        // The actor uses root and wakeUp by reference, so it must end before they do.
        actor.join();
    }
}

}  // namespace
