// A second launch reaches the running interactive host through a socket in a folder of the user's own:
// the session's runtime folder, or else the user's state folder, never a shared one that another account
// could take first.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "support/fake_browser.h"
#include "support/fake_core_scene.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"

namespace {

bool isSocket(const QString& path) {
    struct stat info {};
    return ::lstat(path.toUtf8().constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

struct SocketCase {
    const char* name;
    QStringList environment;  // besides the interactive one
    std::function<QString(const HostBundle&)> socketFolder;
    std::function<void(const HostBundle&)> prepare;
};

// Where the socket's folder used to be: first come, anyone's, open to all.
void holdTheSharedTemporaryFolder(const HostBundle& bundle, uid_t holder) {
    const QString taken = bundle.root() + "/tmp/pelmora-" + QString::number(::getuid());
    QDir().mkpath(taken);
    ::chmod(taken.toUtf8().constData(), 0777);
    if (holder != ::getuid()) {
        ASSERT_EQ(::chown(taken.toUtf8().constData(), holder, holder), 0);
    }
}

void secondLaunchReachesTheRunningHost(const SocketCase& c) {
    SCOPED_TRACE(c.name);
    HostBundle bundle;
    const long port = freeLoopbackPort();
    FakeCore core(bundle, port, {"--write-key"});
    ASSERT_TRUE(core.listening());
    bundle.writeSettingsRunner(port);
    QDir().mkpath(bundle.root() + "/tmp");
    if (c.prepare) c.prepare(bundle);
    const QStringList environment =
        interactiveEnvironment(bundle) + c.environment + QStringList{"TMPDIR=" + bundle.root() + "/tmp"};
    HostProcess first(bundle, environment);
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20));
    EXPECT_TRUE(isSocket(c.socketFolder(bundle) + "/host.sock"));
    EXPECT_EQ(modeOf(c.socketFolder(bundle)), 0700u);

    HostProcess second(bundle, environment);
    ASSERT_TRUE(second.waitForExit(10));
    EXPECT_EQ(second.exitStatus(), 0);
    EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 2; }, 10));
    EXPECT_TRUE(bundle.logMessages().contains("reopen"));
    EXPECT_TRUE(bundle.logMessages().filter("cannot reach").isEmpty());
    EXPECT_TRUE(bundle.logMessages().filter("took over").isEmpty()) << "a reopen is no update";
    EXPECT_EQ(bundle.logMessages().filter(QRegularExpression("^prepared ")).size(), 1)
        << "the second launch asked no runner for its settings";

    // A clean quit leaves nothing of the host behind.
    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForExit(20));
    EXPECT_EQ(first.exitStatus(), 0);
    EXPECT_FALSE(QFileInfo::exists(c.socketFolder(bundle) + "/host.sock"));
}

QString stateFolder(const HostBundle& bundle) {
    return bundle.home() + "/.local/state/pelmora";
}

TEST(SingleInstance, ASecondLaunchReachesTheRunningHostWhereverItsSocketLives) {
    const std::vector<SocketCase> cases = {
        {"the runtime folder", {}, [](const HostBundle& b) { return b.root() + "/run/pelmora"; }, nullptr},
        {"the state folder without a runtime folder", {"XDG_RUNTIME_DIR"}, stateFolder, nullptr},
        {"the state folder while the shared temporary one is open to all",
         {"XDG_RUNTIME_DIR"},
         stateFolder,
         [](const HostBundle& b) { holdTheSharedTemporaryFolder(b, ::getuid()); }},
    };
    for (const SocketCase& c : cases) secondLaunchReachesTheRunningHost(c);
}

TEST(SingleInstanceAsRoot, ASecondLaunchReachesTheRunningHostWhileAnotherAccountHoldsTheSharedFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another account needs root";
    secondLaunchReachesTheRunningHost(
        {"the state folder while another account holds the shared temporary one",
         {"XDG_RUNTIME_DIR"},
         stateFolder,
         [](const HostBundle& b) { holdTheSharedTemporaryFolder(b, 65534); }});
}

// What the host at the socket answers a launch that says its version; empty when none answered.
std::string answerToLaunchOfVersion(const QString& socketPath, const std::string& version) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.toStdString().copy(address.sun_path, sizeof(address.sun_path) - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string request = "reopen\nversion " + version + "\n\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[64];
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got > 0) answer.assign(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

// An update installed while Pelmora runs: the launch of the new version is not swallowed as a reopen.
// The running host quits for it, stopping the core it started, and the launch starts in its place.
TEST(SingleInstance, ALaunchOfAnotherVersionMakesTheRunningHostQuitAndStopItsCore) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
    HostProcess host(bundle, interactiveEnvironment(bundle));
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20));
    const QString socket = bundle.root() + "/run/pelmora/host.sock";

    EXPECT_EQ(answerToLaunchOfVersion(socket, PELMORA_VERSION), "ok\n") << "the same version reopens";
    EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 2; }, 10));
    EXPECT_EQ(answerToLaunchOfVersion(socket, "9.9.9"), "replaced\n");
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0);
    const QStringList messages = bundle.logMessages();
    EXPECT_TRUE(messages.contains("Pelmora 9.9.9 was opened; this Pelmora " PELMORA_VERSION
                                  " quits so that it can start"))
        << bundle.readLog().toStdString();
    EXPECT_FALSE(messages.filter("stopping Pelmora Core (owned, process ").isEmpty());
    EXPECT_FALSE(acceptsConnections(port));
    EXPECT_EQ(pagesOpened(bundle).size(), 2) << "no page for the launch that replaced it";
}

// A host at socketPath for one launch: one of another version answers "replaced" and quits, which takes
// its socket away; one that is stuck takes the reopen and says nothing (an empty answer) until the launch
// hangs up. Whether the launch asked for a reopen and the answer went out.
std::future<bool> standInHost(const QString& socketPath, const std::string& answer) {
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.toStdString().copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool listens = ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                         ::listen(listening, 1) == 0;
    return std::async(std::launch::async, [listening, listens, answer] {
        const int launch = listens ? ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        std::string request;
        char buffer[256];
        ssize_t got = 0;
        while (launch >= 0 && request.find("\n\n") == std::string::npos &&
               (got = ::read(launch, buffer, sizeof(buffer))) > 0) {
            request.append(buffer, static_cast<size_t>(got));
        }
        const bool answered =
            request.starts_with("reopen\nversion " PELMORA_VERSION "\n") &&
            ::write(launch, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        while (answer.empty() && launch >= 0 && ::read(launch, buffer, sizeof(buffer)) > 0) {
        }
        ::close(launch);
        ::close(listening);
        return answered;
    });
}

// The first start after an update says so: the launch that a host of another version quit for tells
// the window and the tray that Pelmora was updated to its version.
TEST(SingleInstance, ALaunchThatAHostOfAnotherVersionQuitForSaysPelmoraWasUpdated) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
    const QString folder = bundle.root() + "/run/pelmora";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0700), 0);
    std::future<bool> older = standInHost(folder + "/host.sock", "replaced\n");

    HostProcess host(bundle, interactiveEnvironment(bundle));
    ASSERT_TRUE(older.get()) << "the launch asked the older host";
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20))
        << bundle.readLog().toStdString();
    // Logged once the start has taken the settings that name the log, which may be after the opening.
    EXPECT_TRUE(
        host.waitForLog("took over from another version: Pelmora was updated to " PELMORA_VERSION, 10))
        << bundle.readLog().toStdString();
    EXPECT_TRUE(isSocket(folder + "/host.sock")) << "it listens in the older host's place";
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(20));
}

// A host that takes a launch's reopen and never answers: the launch says so and ends with 69, and the
// socket stays the host's.
TEST(SingleInstance, ALaunchThatTheRunningHostNeverAnswersSaysSo) {
    HostBundle bundle;
    const QString folder = bundle.root() + "/run/pelmora";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0700), 0);
    std::future<bool> stuck = standInHost(folder + "/host.sock", "");

    HostProcess launch(bundle, interactiveEnvironment(bundle));
    ASSERT_TRUE(launch.waitForExit(20));
    EXPECT_EQ(launch.exitStatus(), 69);
    EXPECT_NE(launch.standardError().find("the running Pelmora took this launch but did not answer"),
              std::string::npos)
        << launch.standardError();
    EXPECT_TRUE(stuck.get()) << "the launch asked the running host";
    EXPECT_TRUE(isSocket(folder + "/host.sock")) << "the launch left the socket to the host";
    EXPECT_TRUE(pagesOpened(bundle).isEmpty());
}

// Launches at the same instant (a double click, an autostart racing a click): exactly one host stays,
// and every other launch hands it a reopen and ends.
TEST(SingleInstance, OfLaunchesAtTheSameInstantExactlyOneStays) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        FakeCoreScene scene;
        ASSERT_TRUE(scene.core.listening());
        std::vector<std::unique_ptr<HostProcess>> launches;
        launches.reserve(3);
        for (int i = 0; i < 3; ++i)
            launches.push_back(std::make_unique<HostProcess>(scene.bundle, scene.environment));
        const auto running = [&] {
            return std::count_if(launches.begin(), launches.end(),
                                 [](const auto& l) { return l->running(); });
        };
        ASSERT_TRUE(waitUntil([&] { return running() == 1; }, 30));
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() >= 1; }, 20));
        EXPECT_EQ(running(), 1) << "a second host took over";
        for (const auto& launch : launches) {
            if (!launch->running()) {
                EXPECT_EQ(launch->exitStatus(), 0);
            }
        }
        EXPECT_EQ(scene.bundle.logMessages().filter(QRegularExpression("^prepared ")).size(), 1)
            << scene.bundle.readLog().toStdString();
    }
}

TEST(SingleInstance, AHostThatCannotBeReachedSaysSoInItsLog) {
    FakeCoreScene scene;
    ASSERT_TRUE(scene.core.listening());
    // Something that is no folder sits where the socket's folder belongs.
    writeScript(scene.bundle.root() + "/run/pelmora", "");
    HostProcess host(scene.bundle, scene.environment);
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == 1; }, 20));
    EXPECT_TRUE(scene.bundle.logMessages().contains("a second launch cannot reach this host: " +
                                                    scene.bundle.root() + "/run/pelmora: it is not a folder"))
        << scene.bundle.readLog().toStdString();
}

}  // namespace
