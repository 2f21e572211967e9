// The quit signals come to the event loop through a pipe. A host that cannot make one keeps their default
// action, so that a signal still ends it, and says why in its log once it has one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "platform/signal_source.h"
#include "support/host_bundle.h"
#include "support/interactive_app.h"

namespace {

int highestOpenDescriptor() {
    int highest = 2;
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = folder ? ::readdir(folder) : nullptr)
        highest = std::max(highest, std::atoi(entry->d_name));
    if (folder) ::closedir(folder);
    return highest;
}

// While it lives, this process can open no further descriptor.
class DescriptorsExhausted {
  public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor()) + 16;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (const int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &previous_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  private:
    rlimit previous_{};
    std::vector<int> held_;
};

TEST(Signals, WithoutTheirPipeTheQuitSignalsKeepTheirDefaultActionAndTheLogSaysWhy) {
    interactiveApplication();
    HostBundle bundle;
    bundle.writeSettingsRunner(freeLoopbackPort());
    HostSetup setup = PLHost::setupFromEnvironment();
    setup.runnerPath = bundle.macos() + "/pelmora";
    const std::shared_ptr<PLHost> host = PLHost::init(setup);
    // The undefined-behaviour sanitizer checks an object's dynamic type through a pipe of its own the
    // first time it meets the type: met here, while descriptors are left.
    static_cast<void>(SignalSource(0, nullptr));
    {
        const DescriptorsExhausted exhausted;
        host->installSignals();
    }
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        ::sigaction(signalNumber, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signalNumber;
    }

    ASSERT_TRUE(host->prepare());
    const QString why =
        QStringLiteral("cannot make its pipe: ") + QString::fromLocal8Bit(std::strerror(EMFILE));
    const QStringList messages = bundle.logMessages();
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_TRUE(
            messages.contains(QStringLiteral("signal %1 ends Pelmora at once, without stopping its core: %2")
                                  .arg(QString::number(signalNumber), why)))
            << messages.join('\n').toStdString();
    }
}

}  // namespace
