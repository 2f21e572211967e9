// Another account's programs against the host's port, under a host in this process with the real
// runner and core and its status window on the offscreen platform: one that takes the port the moment it
// is free, across restarts of the core, and a flood of connections while the host reopens. As root, so
// that the attacker can be an account of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "desktop/desktop_view.h"
#include "support/fake_browser.h"
#include "support/host_bundle.h"
#include "support/host_parts.h"
#include "support/in_process_host.h"
#include "support/interactive_app.h"
#include "support/other_account.h"
#include "support/scoped_home.h"

namespace {

constexpr int kRestarts = 20;

class PortUnderAttackAsRoot : public ::testing::Test, protected InProcessHostScene {
  protected:
    void SetUp() override {
        const std::string why = whyNoScratchAccounts();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(attacker.created()) << attacker.failure();
        ASSERT_TRUE(interactiveApplication().isInteractive());
        ::unsetenv("PELMORA_HEADLESS");
        bundle.useRealCompanions();
        view->installWindow();
        settle();
        host->begin();
        ASSERT_TRUE(settleUntil([&] { return HostParts(host).status().state() == UNPROVISIONED; }, 30))
            << bundle.readLog().toStdString();
        ASSERT_EQ(HostParts(host).core().ownership(), CoreOwnership::owned);
    }

    void TearDown() override {
        if (attacker.created()) {
            runOnWork(*host, [this] { host->stopCore(); });
            settle();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view->destroyWindowForTests();
    }

    // The other account's program (tests/hostile_peer) with arguments; its output once it has ended.
    std::shared_ptr<ChildProcess> hostile(const QStringList& arguments) const {
        const QStringList command =
            attacker.command(QStringLiteral(PELMORA_TEST_BIN_DIR "/pelmora_hostile_peer"), arguments);
        ChildOptions options;
        options.executable = command.first().toStdString();
        for (const QString& word : command.mid(1)) options.arguments.push_back(word.toStdString());
        options.output = ChildOptions::Stream::pipe;
        std::string error;
        std::shared_ptr<ChildProcess> child = ChildProcess::launch(options, nullptr, &error);
        EXPECT_TRUE(child) << error;
        return child;
    }

    static std::string outputOf(ChildProcess& child) {
        std::string output;
        child.readOutputs(&output, nullptr);
        child.waitUntilExit();
        return output;
    }

    ScratchAccount attacker{"plmgrab"};
};

// Try Again restarts the owned core as setting up write access and a reopen's start-over do: the host
// holds the port from before the old core stops until the new one answers, so a program that tries to
// bind it every 0.5 ms never gets it.
TEST_F(PortUnderAttackAsRoot, AProgramThatGrabsTheFreedPortNeverGetsItAcrossRestarts) {
    const std::shared_ptr<ChildProcess> grabber = hostile({"grab", QString::number(port), PELMORA_VERSION});
    ASSERT_TRUE(grabber);
    int restarted = 0;
    for (; restarted < kRestarts; ++restarted) {
        const int32_t before = HostParts(host).core().pid();
        host->retryFromButton();
        const bool again = settleUntil(
            [&] {
                return HostParts(host).status().state() == ERROR ||
                       (HostParts(host).status().state() == UNPROVISIONED &&
                        HostParts(host).core().pid() != before);
            },
            30);
        if (!again || HostParts(host).status().state() == ERROR) break;
    }
    grabber->signal(SIGKILL);
    const std::string grabbed = outputOf(*grabber);
    EXPECT_EQ(restarted, kRestarts) << bundle.readLog().toStdString();
    EXPECT_EQ(grabbed, "") << "the other account took the port";
    const QStringList messages = bundle.logMessages();
    EXPECT_EQ(messages.filter(QRegularExpression("^stopping Pelmora Core ")).size(), kRestarts);
    EXPECT_EQ(messages.filter(QRegularExpression("^the port is not held")).size(), 0)
        << bundle.readLog().toStdString();
    EXPECT_EQ(messages.filter(QRegularExpression("^error ")).size(), 0) << bundle.readLog().toStdString();
}

// A flood of connections from another account makes the owner's core busy, not frozen: a reopen during
// it keeps the core that runs and never frees the port.
TEST_F(PortUnderAttackAsRoot, AFloodOfConnectionsDoesNotMakeAReopenStopTheLiveCore) {
    const int32_t live = HostParts(host).core().pid();
    const std::shared_ptr<ChildProcess> flood = hostile({"flood", QString::number(port), "8"});
    ASSERT_TRUE(flood);
    // Under way before the reopen probes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int reopen = 0; reopen < 3; ++reopen) {
        SCOPED_TRACE(reopen);
        host->reopen();
        runOnWork(*host, [] {});
        EXPECT_EQ(HostParts(host).core().pid(), live);
    }
    const std::string made = outputOf(*flood);
    EXPECT_GT(std::atol(QByteArray::fromStdString(made).mid(12).constData()), 1000) << made;
    EXPECT_EQ(::kill(live, 0), 0) << "the live core still runs";
    EXPECT_EQ(HostParts(host).core().ownership(), CoreOwnership::owned);
    const QStringList messages = bundle.logMessages();
    EXPECT_EQ(messages.filter(QRegularExpression("no longer answers")).size(), 0)
        << bundle.readLog().toStdString();
    EXPECT_EQ(messages.filter(QRegularExpression("^stopping Pelmora Core ")).size(), 0);
}

}  // namespace
