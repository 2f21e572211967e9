// Many starts and stops of the real core under one host, as a long session brings them: the core dies,
// the user reopens and presses Try Again; a core the host adopted dies and a reopen starts one of its
// own; at last a quit. The host runs in this process, with its status window on the offscreen platform,
// so that its descriptors, threads and children are this process's own to count.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "desktop/desktop_view.h"
#include "support/core_process.h"
#include "support/fake_browser.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/host_parts.h"
#include "support/interactive_app.h"
#include "support/scoped_home.h"

namespace {

constexpr int kRounds = 100;  // each round starts and stops two cores

// What the host holds of the system at one moment.
struct Footprint {
    int descriptors = 0;
    int threads = 0;
    int children = 0;
    int zombies = 0;
    bool operator==(const Footprint&) const = default;
};

int entriesIn(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

Footprint footprint() {
    Footprint now;
    // The listing's own descriptor is not the host's.
    now.descriptors = entriesIn("/proc/self/fd") - 1;
    now.threads = entriesIn("/proc/self/task");
    DIR* processes = ::opendir("/proc");
    while (const dirent* entry = processes ? ::readdir(processes) : nullptr) {
        const std::string stat = readAll(QStringLiteral("/proc/%1/stat").arg(entry->d_name));
        const size_t nameEnd = stat.rfind(')');
        char state = 0;
        int parent = 0;
        if (nameEnd == std::string::npos ||
            std::sscanf(stat.c_str() + nameEnd + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid())
            continue;
        ++now.children;
        now.zombies += state == 'Z';
    }
    if (processes) ::closedir(processes);
    return now;
}

std::string describe(const Footprint& f) {
    return std::to_string(f.descriptors) + " descriptors, " + std::to_string(f.threads) + " threads, " +
           std::to_string(f.children) + " children, " + std::to_string(f.zombies) + " zombies";
}

class Cycles : public ::testing::Test {
  protected:
    void SetUp() override {
        Application& app = interactiveApplication();
        ::unsetenv("PELMORA_HEADLESS");
        bundle.useRealCompanions();
        app.endProcess = [this](int status) { endStatus = status; };
        app.setDelegate(host.get());
        // As the entry does: the road begins, then the launch finishes with the window.
        host->beginWhileLaunching();
        host->applicationDidFinishLaunching();
    }

    void TearDown() override {
        Application::shared()->setDelegate(nullptr);
        std::promise<void> done;
        HostParts(host).work().async([&] {
            host->stopCore();
            done.set_value();
        });
        done.get_future().wait();
        settle();
        view->destroyWindowForTests();
    }

    // Ready with a core of the given ownership other than the one before, and the browser's page opened.
    bool readyWith(CoreOwnership ownership, size_t pages) {
        return settleUntil(
            [&] {
                return HostParts(host).status().state() == UNPROVISIONED &&
                       HostParts(host).core().ownership() == ownership &&
                       static_cast<size_t>(pagesOpened(bundle).size()) == pages;
            },
            30);
    }

    HostBundle bundle;
    const long port = freeLoopbackPort();
    // The runner and the core take this process's environment from the host: the bundle's folders, the
    // port, a browser stand-in, a short grace period.
    const QStringList interactive = interactiveEnvironment(bundle);
    ScopedHome home{bundle.home()};
    ScopedVariable data{"XDG_DATA_HOME", bundle.home() + "/.local/share"};
    ScopedVariable state{"XDG_STATE_HOME", bundle.home() + "/.local/state"};
    ScopedVariable runtime{"XDG_RUNTIME_DIR", valueIn(interactive, "XDG_RUNTIME_DIR")};
    ScopedVariable path{"PATH", valueIn(interactive, "PATH")};
    ScopedVariable portSetting{"PELMORA_PORT", QString::number(port)};
    ScopedVariable grace{"PELMORA_STOP_GRACE", "1"};
    std::shared_ptr<PLHost> host =
        PLHost::init(HostSetup{.headless = false, .bundlePath = bundle.bundle(), .runnerPath = {}});
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
    int endStatus = -1;
};

TEST_F(Cycles, TwoHundredStartsAndStopsLeaveNoDescriptorThreadOrChildBehind) {
    Application& app = *Application::shared();
    size_t pages = 1;
    ASSERT_TRUE(readyWith(CoreOwnership::owned, pages)) << bundle.readLog().toStdString();
    // Only the core is left of what the start-up started.
    ASSERT_TRUE(settleUntil([] { return footprint().children == 1 && footprint().zombies == 0; }, 10));
    const Footprint before = footprint();
    const auto started = std::chrono::steady_clock::now();

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // The owned core dies: the host reports it; a reopen shows the failure; Try Again starts over and
        // finds a core that is not its own on the port.
        const pid_t owned = HostParts(host).core().pid();
        ASSERT_EQ(::kill(owned, SIGKILL), 0);
        auto* retry = view->windowForTests()->findChild<QPushButton*>("retryButton");
        ASSERT_TRUE(settleUntil(
            [&] { return HostParts(host).status().failure().status == 71 && retry->isVisible(); }, 10));
        app.reopen();
        CoreProcess adopted(bundle, port);
        ASSERT_TRUE(adopted.waitUntilListening(10));
        retry->click();
        ASSERT_TRUE(readyWith(CoreOwnership::external, ++pages)) << bundle.readLog().toStdString();

        // The adopted core ends, unwatched; the next reopen finds the port empty and starts a core again.
        adopted.signal(SIGTERM);
        ASSERT_EQ(adopted.waitForExit(10), 0);
        app.reopen();
        ASSERT_TRUE(readyWith(CoreOwnership::owned, ++pages)) << bundle.readLog().toStdString();
        ASSERT_NE(HostParts(host).core().pid(), owned);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Children that the last start-up started (the browser) end and are reaped a moment later.
    settleUntil([&] { return footprint() == before; }, 10);
    const Footprint after = footprint();
    EXPECT_EQ(after, before) << "before: " << describe(before) << "; after: " << describe(after);
    std::printf("%d core starts and stops in %.1f s; before: %s; after: %s\n", 2 * kRounds, seconds,
                describe(before).c_str(), describe(after).c_str());

    // The quit stops the owned core before the application may end.
    const pid_t last = HostParts(host).core().pid();
    app.terminate();
    ASSERT_TRUE(settleUntil([&] { return endStatus == 0; }, 20));
    EXPECT_NE(::kill(last, 0), 0) << "the core ended and was reaped";
    EXPECT_TRUE(settleUntil([] { return footprint().children == 0; }, 10));
    EXPECT_EQ(footprint().zombies, 0);
    EXPECT_EQ(bundle.logMessages().last(), "quit");
    EXPECT_EQ(bundle.logMessages().filter("error 71: Pelmora Core stopped unexpectedly.").size(), kRounds);
}

}  // namespace
