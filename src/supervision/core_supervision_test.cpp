#include "supervision/core_supervision.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/tcp_sockets.h"

namespace {

using namespace std::chrono_literals;

ChildOptions shell(const std::string& script) {
    ChildOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    return options;
}

// Launches script as core's child, as a start-up that no quit came before does; none, with the reason in
// error, when it did not start.
std::shared_ptr<ChildProcess> launchShell(CoreSupervision& core, const std::string& script,
                                          std::string* error) {
    SystemLauncher system;
    bool quitting = false;
    return core.launch(system, shell(script), nullptr, error, &quitting);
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
    SystemLauncher system;
    bool ownsRunningCore = true;
    ASSERT_TRUE(core.beginQuit(&ownsRunningCore));
    EXPECT_FALSE(ownsRunningCore);
    EXPECT_FALSE(core.beginQuit(nullptr)) << "a second quit finds the first under way";

    std::string error;
    bool quitting = false;
    EXPECT_EQ(core.launch(system, shell("touch '" + marker + "'"), nullptr, &error, &quitting), nullptr);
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
        const std::shared_ptr<ChildProcess> task =
            launchShell(core, "READY='" + ready + "'; " + c.script, &error);
        ASSERT_TRUE(task) << error;
        EXPECT_EQ(core.ownership(), CoreOwnership::owned);
        EXPECT_EQ(core.pid(), task->pid());
        bool ownsRunningCore = false;
        CoreSupervision other;
        other.adopt(task);
        ASSERT_TRUE(other.beginQuit(&ownsRunningCore));
        EXPECT_TRUE(ownsRunningCore);

        // A shell that ignores SIGTERM is signalled only once its trap is set.
        if (c.script.find("READY") != std::string::npos) {
            struct stat info {};
            while (::lstat(ready.c_str(), &info) != 0 && task->isRunning()) std::this_thread::sleep_for(10ms);
        }
        Lines lines;
        core.stop(1s, lines.log());
        EXPECT_FALSE(task->isRunning());
        QStringList expected;
        for (const QString& line : c.said)
            expected.push_back(line.contains("%1") ? line.arg(task->pid()) : line);
        EXPECT_EQ(lines.said, expected);
        EXPECT_EQ(core.ended(task), CoreSupervision::End::expected);
        EXPECT_EQ(core.ended(task), CoreSupervision::End::notCurrent) << "an end counts once";
    }

    CoreSupervision core;
    std::string error;
    const std::shared_ptr<ChildProcess> task = launchShell(core, "exit 3", &error);
    ASSERT_TRUE(task) << error;
    task->waitUntilExit();
    EXPECT_EQ(core.ended(task), CoreSupervision::End::unexpected);
    EXPECT_EQ(core.ownership(), CoreOwnership::none);
}

TEST(CoreSupervision, ACoreItDidNotStartIsNeverSignalled) {
    CoreSupervision core;
    std::string error;
    const std::shared_ptr<ChildProcess> task = launchShell(core, "exec sleep 30", &error);
    ASSERT_TRUE(task) << error;
    core.useRunning();
    Lines lines;
    core.stop(1s, lines.log());
    EXPECT_TRUE(lines.said.isEmpty());
    EXPECT_TRUE(task->isRunning());
    EXPECT_EQ(core.livenessWithin(1s, 10ms, 0, [] { return true; }), CoreSupervision::Liveness::frozen)
        << "only an owned core is waited for";
    task->signal(SIGKILL);
    task->waitUntilExit();
}

TEST(CoreSupervision, TheWaitForAnAnswerEndsAtTheCoresExit) {
    CoreSupervision core;
    std::string error;
    const std::shared_ptr<ChildProcess> task = launchShell(core, "sleep 0.3", &error);
    ASSERT_TRUE(task) << error;
    int asked = 0;
    EXPECT_EQ(core.livenessWithin(5s, 10ms, 0, [&asked] { return ++asked == 3; }),
              CoreSupervision::Liveness::answers);
    EXPECT_EQ(asked, 3);
    // Never answering: the exit ends the wait long before the patience would.
    EXPECT_EQ(core.livenessWithin(60s, 50ms, 0, [] { return false; }), CoreSupervision::Liveness::frozen);
    EXPECT_FALSE(task->isRunning());
}

// A listening socket on a port of its own, on 127.0.0.1, with SO_REUSEPORT as the core's.
struct Listener {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    long port = 0;
    Listener() {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(socket, 16), 0);
        EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (socket >= 0) ::close(socket);
        socket = -1;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
};

// A core that never answers is slow while it takes connections, and frozen when they only wait in the
// kernel's queue (it is stopped, or its server hangs).
TEST(CoreSupervision, ACoreThatNeverAnswersIsSlowOnlyWhileItTakesConnections) {
    if (!tcpSocketRecordsCanBeRead()) GTEST_SKIP() << "this system cannot tell a taken connection";
    struct Case {
        const char* name;
        bool takes;
        CoreSupervision::Liveness liveness;
    };
    for (const Case& c : {Case{"takes and keeps them", true, CoreSupervision::Liveness::slow},
                          Case{"leaves them queued", false, CoreSupervision::Liveness::frozen}}) {
        SCOPED_TRACE(c.name);
        CoreSupervision core;
        std::string error;
        const std::shared_ptr<ChildProcess> task = launchShell(core, "exec sleep 30", &error);
        ASSERT_TRUE(task) << error;
        Listener listener;
        std::vector<int> taken;
        std::thread taker;
        if (c.takes) {
            taker = std::thread([&] {
                for (int connection = 0; connection >= 0 && taken.size() < 2;) {
                    connection = ::accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
                    taken.push_back(connection);
                }
            });
        }
        EXPECT_EQ(core.livenessWithin(1s, 100ms, listener.port, [] { return false; }), c.liveness);
        // Ends the taker's wait for a second connection.
        ::shutdown(listener.socket, SHUT_RDWR);
        if (taker.joinable()) taker.join();
        for (const int connection : taken) {
            if (connection >= 0) ::close(connection);
        }
        task->signal(SIGKILL);
        task->waitUntilExit();
    }
}

bool connects(long port) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(client);
    return connected;
}

// Whether a socket with these options can bind 127.0.0.1:port and listen there.
bool bindsAndListens(long port, bool reuseAddress, bool reusePort) {
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuseAddress) ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (reusePort) ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound =
        ::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(other, 4) == 0;
    ::close(other);
    return bound;
}

// The hold beside a running core and after it: connections are refused as on a free port, only a socket
// that shares the port as the core does may join it, and once let go the port is anyone's again. (That
// another account cannot join it either is the black-box tests' to show, as root.)
TEST(CoreSupervision, TheHoldOnThePortRefusesConnectionsAndLetsInOnlyASharingSocket) {
#ifndef __linux__
    GTEST_SKIP() << "only Linux keeps a shared port to one account";
#endif
    long port = 0;
    {
        Listener core;
        port = core.port;
        CoreSupervision supervision;
        std::string reason;
        ASSERT_TRUE(supervision.holdPort(port, &reason)) << reason;
        EXPECT_TRUE(connects(port)) << "the core still answers beside the hold";
        core.close();
        EXPECT_FALSE(connects(port)) << "the hold itself takes no connection";
        struct Case {
            bool reuseAddress, reusePort, binds;
        };
        for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, true},
                              Case{true, true, true}}) {
            SCOPED_TRACE(std::to_string(c.reuseAddress) + std::to_string(c.reusePort));
            EXPECT_EQ(bindsAndListens(port, c.reuseAddress, c.reusePort), c.binds);
        }
        supervision.releasePort();
    }
    EXPECT_TRUE(bindsAndListens(port, false, false));
}

}  // namespace
