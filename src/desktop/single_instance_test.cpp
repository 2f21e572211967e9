// The hand-off between launches at the socket: what a launch says, and what it does when the host that
// runs answers that this launch, of another version, replaces it; then the host's side takes the socket.
#include "desktop/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <thread>

#include "platform/bundle.h"
#include "support/interactive_app.h"
#include "support/scoped_home.h"

namespace {

// A host of another version at path, as far as the socket shows it: it takes one launch's request,
// answers that the launch replaces it, and stops listening a second later, as it ends once its core
// has stopped. What the launch sent stays in request.
class ReplacedHost {
  public:
    explicit ReplacedHost(const std::string& path) : path_(path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(listener_, 4) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~ReplacedHost() {
        finish();
        if (listener_ >= 0) ::close(listener_);
    }
    // Waits until it has served its launch and stopped listening.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    ReplacedHost(const ReplacedHost&) = delete;
    ReplacedHost& operator=(const ReplacedHost&) = delete;

    bool listening() const { return listening_; }
    std::string request;
    std::chrono::steady_clock::time_point ended;

  private:
    void serve() {
        if (!listening_) return;
        const int launch = ::accept(listener_, nullptr, nullptr);
        char buffer[512];
        while (launch >= 0 && request.find("\n\n") == std::string::npos) {
            const ssize_t got = ::read(launch, buffer, sizeof(buffer));
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        if (launch >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(launch, "replaced\n", 9);
            ::close(launch);
        }
        // Long enough after the hand-off for a launch that did not wait to have stayed before the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(listener_);
        listener_ = -1;
        ::unlink(path_.c_str());
        ended = std::chrono::steady_clock::now();
    }

    std::string path_;
    int listener_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

bool acceptsAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return accepted;
}

TEST(SingleInstanceHandOff, ALaunchOfAnotherVersionWaitsForTheHostItReplacesThenTakesItsPlace) {
    ASSERT_TRUE(interactiveApplication().isInteractive());
    QTemporaryDir runtime;
    const ScopedHome home(runtime.path());
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
    QString reason;
    const QString path = LaunchClaim::socketPathFor(&reason);
    ASSERT_FALSE(path.isEmpty()) << reason.toStdString();

    ReplacedHost running(path.toStdString());
    ASSERT_TRUE(running.listening());
    SingleInstance instance;
    {
        const LaunchClaim launch({"token-1", {}});
        EXPECT_FALSE(launch.handedOver()) << "the launch stays, in the replaced host's place";
        const auto claimed = std::chrono::steady_clock::now();
        running.finish();
        EXPECT_GE(claimed, running.ended) << "only once the host it replaces had ended";
        EXPECT_TRUE(launch.tookOverFromAnotherVersion());
        EXPECT_EQ(launch.unavailableReason(), "");
        EXPECT_EQ(launch.socketPath(), path);
        instance.listen(
            launch, [](const LaunchTokens&) {}, [](const QString&) {});
    }
    EXPECT_TRUE(instance.tookOverFromAnotherVersion());
    EXPECT_EQ(instance.unavailableReason(), "");
    EXPECT_TRUE(acceptsAt(path.toStdString())) << "it listens where the replaced host did";
    EXPECT_EQ(running.request,
              "reopen\nversion " + buildVersion().toStdString() + "\nactivation-token token-1\n\n");
    instance.removeSocket();
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
