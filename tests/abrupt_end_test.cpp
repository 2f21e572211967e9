// A core that the host started ends with the host, however abruptly the host ends; a core started by
// hand does not. A host whose display goes away stops its core itself and ends with 69.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QFile>

#include <chrono>
#include <optional>
#include <thread>

#include "support/fake_browser.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/scoped_home.h"
#include "support/virtual_display.h"

namespace {

// Ended, whether or not anything has reaped it yet (an orphan's new parent may never do so).
bool hasEnded(pid_t pid) {
    const std::string stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const size_t nameEnd = stat.rfind(')');
    return nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") Z") == 0;
}

void hostKilledOrLeftWithoutItsDisplayTakesItsCoreAlong() {
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "an interactive host whose X server ends" : "a headless host killed");
        HostBundle bundle;
        bundle.useRealCompanions();
        const long port = freeLoopbackPort();
        std::optional<VirtualDisplay> server;
        QStringList environment = {"PELMORA_PORT=" + QString::number(port)};
        if (display) {
            server.emplace(VirtualDisplay::Tray::none);
            ASSERT_TRUE(server->started()) << server->failure().toStdString();
            environment = interactiveEnvironment(bundle) + server->environment() + environment;
        }
        HostProcess host(bundle, environment);
        ASSERT_TRUE(host.waitForLog("opening ", 20));
        const pid_t core = ownedCorePids(bundle).value(0).toInt();
        ASSERT_GT(core, 0);
        ASSERT_TRUE(QFile::exists(sessionKeyFileIn(bundle.home(), port)));

        if (display) {
            server->endServer();
        } else {
            host.signal(SIGKILL);
        }
        ASSERT_TRUE(host.waitForExit(10));
        EXPECT_EQ(host.exitStatus(), display ? 69 : SIGKILL) << host.standardError();
        EXPECT_TRUE(waitUntil([&] { return hasEnded(core); }, 2));
        EXPECT_FALSE(QFile::exists(sessionKeyFileIn(bundle.home(), port)));
        EXPECT_FALSE(acceptsConnections(port));
        if (display) {
            // Not left to the runner's parent-death signal: the host stopped its core itself, and took
            // its redirect page, whose code still worked, with it.
            const QStringList messages = bundle.logMessages();
            const qsizetype lost = messages.indexOf("the display went away; quitting");
            ASSERT_GE(lost, 0) << bundle.readLog().toStdString();
            EXPECT_EQ(messages.mid(lost + 1),
                      (QStringList{"state=STOPPING ownership=owned",
                                   QStringLiteral("stopping Pelmora Core (owned, process %1)").arg(core),
                                   "Pelmora Core stopped"}));
            EXPECT_FALSE(QFile::exists(redirectPageIn(bundle.home())));
        }
    }
}

// The host keeps its memory private, so that its /proc entries belong to root: the tie must hold for
// an account that cannot read them, and for root, who can.
TEST(AbruptEnd, AHostKilledOrLeftWithoutItsDisplayTakesItsCoreAlong) {
    hostKilledOrLeftWithoutItsDisplayTakesItsCoreAlong();
}

TEST(AbruptEndAsRoot, AHostKilledOrLeftWithoutItsDisplayTakesItsCoreAlong) {
    if (::geteuid() != 0) GTEST_SKIP() << "the same as root needs root";
    hostKilledOrLeftWithoutItsDisplayTakesItsCoreAlong();
}

// A host that ends between starting the runner and the runner's tie to it leaves no core behind: the
// runner sees that its parent is no longer the host that named itself, and starts none.
TEST(AbruptEnd, ARunnerWhoseHostHasAlreadyEndedStartsNoCore) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    ChildOptions options;
    options.executable = (bundle.macos() + "/pelmora").toStdString();
    for (const QString& entry : headlessEnvironment(bundle))
        options.environment.push_back(entry.toStdString());
    options.environment.push_back("PELMORA_PORT=" + std::to_string(port));
    options.environment.emplace_back("PELMORA_RUNNER_MODE=core");
    // Any process but this runner's parent: what the runner's parent is once the host has gone.
    options.environment.push_back("PELMORA_HOST_PROCESS=" + std::to_string(::getpid() + 1));
    std::string launchError;
    const auto runner = ChildProcess::launch(options, nullptr, &launchError);
    ASSERT_NE(runner, nullptr) << launchError;
    ASSERT_TRUE(waitForExitOrKill(*runner, 10));
    EXPECT_EQ(runner->terminationStatus(), 69);
    EXPECT_FALSE(acceptsConnections(port));
    EXPECT_FALSE(QFile::exists(sessionKeyFileIn(bundle.home(), port)));
}

TEST(AbruptEnd, ACoreStartedByHandOutlivesTheHostThatUsedItAndItsShell) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    const QString pidFile = bundle.root() + "/core.pid";
    ChildOptions shellOptions;
    shellOptions.executable = "/bin/sh";
    shellOptions.arguments = {"-c", "PELMORA_RUNNER_MODE=core \"$0\" & echo $! > \"$1\"; wait",
                              (bundle.macos() + "/pelmora").toStdString(), pidFile.toStdString()};
    for (const QString& entry : headlessEnvironment(bundle))
        shellOptions.environment.push_back(entry.toStdString());
    shellOptions.environment.push_back("PELMORA_PORT=" + std::to_string(port));
    std::string launchError;
    const auto shell = ChildProcess::launch(shellOptions, nullptr, &launchError);
    ASSERT_NE(shell, nullptr) << launchError;
    ASSERT_TRUE(waitForListener(port, 10));
    const pid_t core = QString::fromStdString(readAll(pidFile)).trimmed().toInt();
    ASSERT_GT(core, 0);

    HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(port)});
    ASSERT_TRUE(host.waitForLog("opening ", 20));
    ASSERT_TRUE(bundle.logMessages().contains("state=CORE_READY ownership=external"));
    host.signal(SIGKILL);
    shell->signal(SIGKILL);
    ASSERT_TRUE(host.waitForExit(10));
    ASSERT_TRUE(waitForExitOrKill(*shell, 10));

    // Well past the moment a signal for the parent's end would have come.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(hasEnded(core));
    EXPECT_TRUE(acceptsConnections(port));
    EXPECT_TRUE(QFile::exists(sessionKeyFileIn(bundle.home(), port)));
    ::kill(core, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return hasEnded(core); }, 10));
}

}  // namespace
