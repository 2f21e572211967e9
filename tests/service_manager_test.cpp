// Run as a systemd user service (Type=notify), the headless host tells the service manager when its core
// is ready and when it stops, through the socket that NOTIFY_SOCKET names: here one of the test's own.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "support/host_bundle.h"

namespace {

// A datagram socket bound at path, as a service manager listens.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return bound_; }
    // The next message, or empty when none comes within seconds.
    std::string next(double seconds) const {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(seconds * 1000)) != 1) return {};
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(ServiceManager, TheHeadlessHostSaysWhenItsCoreIsReadyAndWhenItStops) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    const NotifySocket manager(bundle.root().toStdString() + "/notify");
    ASSERT_TRUE(manager.bound());
    HostProcess host(bundle,
                     {"PELMORA_PORT=" + QString::number(port), "NOTIFY_SOCKET=" + bundle.root() + "/notify"});
    EXPECT_EQ(manager.next(20), "READY=1\nSTATUS=Pelmora is ready on 127.0.0.1 port " + std::to_string(port) +
                                    ", without write access; pelmora --sign-in-link prints a sign-in link.");
    EXPECT_TRUE(acceptsConnections(port)) << "ready means the core answers";
    host.signal(SIGTERM);
    EXPECT_EQ(manager.next(10), "STOPPING=1");
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0);
    EXPECT_EQ(manager.next(0.2), "") << "nothing more";
}

}  // namespace
