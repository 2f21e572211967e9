// The redirect page that hands the browser a session code lives no longer than the host: every
// ordinary end removes it, and the next start removes one that an abrupt end left behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include "support/fake_browser.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/scoped_home.h"

namespace {

// What the session folder holds besides the core's key file.
QStringList otherEntries(const HostBundle& bundle, long port) {
    // Hidden and system entries are listed too, so a temporary file with a dotted name counts as a
    // leftover. A folder that does not exist gives an empty list.
    QStringList entries =
        QDir(sessionFolderIn(bundle.home()))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QFileInfo(sessionKeyFileIn(bundle.home(), port)).fileName());
    return entries;
}

TEST(RedirectPage, QuitRemovesItWhetherTheCoreIsOwnedOrNot) {
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "owned core" : "external core");
        HostBundle bundle;
        const long port = freeLoopbackPort();
        // Declared before the host, so in each round the external core is destroyed after it and
        // still listens while the host quits.
        std::optional<FakeCore> external;
        if (owned) {
            bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
        } else {
            external.emplace(bundle, port, QStringList{"--write-key"});
            ASSERT_TRUE(external->listening());
            bundle.writeSettingsRunner(port);
        }
        HostProcess host(bundle, interactiveEnvironment(bundle));
        // Waiting for the browser proves that a page was written; otherwise the empty folder
        // expected after the quit could pass without one ever existing.
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20));
        EXPECT_EQ(otherEntries(bundle, port), QStringList{"open-control-center.html"});

        host.signal(SIGTERM);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 0);
        EXPECT_EQ(otherEntries(bundle, port), QStringList{}) << "no page and no half-written one";
    }
}

TEST(RedirectPage, TheNextStartRemovesOneThatAKilledHostLeft) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    FakeCore core(bundle, port, {"--write-key"});
    ASSERT_TRUE(core.listening());
    bundle.writeSettingsRunner(port);
    const QStringList environment = interactiveEnvironment(bundle);
    {
        HostProcess killed(bundle, environment);
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20));
        // SIGKILL cannot be caught, so the host gets no chance to remove its page.
        killed.signal(SIGKILL);
        ASSERT_TRUE(killed.waitForExit(10));
    }
    // Without this check the later test for absence would also pass if the page had never been
    // there.
    ASSERT_TRUE(QFile::exists(redirectPageIn(bundle.home()))) << "nothing ran after the SIGKILL";

    // The next host opens no page of its own: its core does not start, so it stays in ERROR.
    const long otherPort = freeLoopbackPort();
    // The fake core still listens on the first port, so the next host is given a free one and a
    // core command that ends at once.
    bundle.writeSettingsRunner(otherPort, "exit 1");
    HostProcess next(bundle, environment);
    ASSERT_TRUE(next.waitForLog("error 70: ", 20));
    EXPECT_FALSE(QFile::exists(redirectPageIn(bundle.home())));
    // The count is still the killed host's page, so no new page was written over the old one and
    // then removed.
    EXPECT_EQ(pagesOpened(bundle).size(), 1);
}

TEST(RedirectPage, ALinkPlantedAtItsNameIsReplacedNotFollowed) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    ASSERT_TRUE(QDir().mkpath(sessionFolderIn(bundle.home())));
    // The mode that mkpath leaves depends on the umask; the folder is narrowed to 0700 so that the
    // link is the one unusual thing in it.
    QFile::setPermissions(sessionFolderIn(bundle.home()),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString target = bundle.root() + "/elsewhere.html";
    writeScript(target, "left alone\n");
    ASSERT_TRUE(QFile::link(target, redirectPageIn(bundle.home())));
    FakeCore core(bundle, port, {"--write-key"});
    ASSERT_TRUE(core.listening());
    bundle.writeSettingsRunner(port);

    HostProcess host(bundle, interactiveEnvironment(bundle));
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20));
    // Writing through the link would have changed this file.
    EXPECT_EQ(readAll(target), "left alone\n");
    const QFileInfo page(redirectPageIn(bundle.home()));
    // isFile() follows links and would be true for the planted one as well, so isSymLink() is what
    // tells a replaced link from a followed one.
    EXPECT_FALSE(page.isSymLink());
    EXPECT_TRUE(page.isFile());
    EXPECT_EQ(lastPageMode(bundle), "600");
}

}  // namespace
