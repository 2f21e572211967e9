// No process of Pelmora that holds a key, a session code or a passphrase may leave a core dump.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QFile>
#include <QRegularExpression>

#include "platform/child_process.h"
#include "support/core_process.h"
#include "support/host_bundle.h"

namespace {

// The soft and hard limits of the process's core dumps, as /proc shows them ("0 0", "unlimited ...").
std::string coreDumpLimits(pid_t pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) return "unreadable";
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Max core file size\\s+(\\S+)\\s+(\\S+)"))
            .match(QString::fromLatin1(limits.readAll()));
    return match.hasMatch() ? (match.captured(1) + " " + match.captured(2)).toStdString() : "missing";
}

TEST(CoreDumps, TheHostTheCoreAndThePassphraseCommandWriteNone) {
    // Started as a user who asked for core dumps would start them.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &previous), 0);
    const rlimit asked{previous.rlim_max, previous.rlim_max};
    if (asked.rlim_max == 0 || ::setrlimit(RLIMIT_CORE, &asked) != 0)
        GTEST_SKIP() << "core dumps cannot be asked for here";

    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
    HostProcess host(bundle);
    ASSERT_TRUE(host.waitForLog("opening ", 20));
    EXPECT_EQ(coreDumpLimits(host.pid()), "0 0");

    CoreProcess core(bundle, freeLoopbackPort());
    ASSERT_TRUE(core.waitUntilListening(10));
    EXPECT_EQ(coreDumpLimits(core.pid()), "0 0");

    // pelmo, while it waits for the passphrase.
    ChildOptions options;
    options.executable = PELMORA_BUILD_BUNDLE "/Contents/MacOS/pelmo";
    options.arguments = {"provision"};
    for (const QString& entry : headlessEnvironment(bundle))
        options.environment.push_back(entry.toStdString());
    options.input = ChildOptions::Stream::pipe;
    std::string error;
    const std::shared_ptr<ChildProcess> pelmo = ChildProcess::launch(options, nullptr, &error);
    ASSERT_TRUE(pelmo) << error;
    EXPECT_TRUE(waitUntil([&] { return coreDumpLimits(pelmo->pid()) == "0 0"; }, 10))
        << coreDumpLimits(pelmo->pid());
    std::string output;
    static_cast<void>(pelmo->exchange(std::string_view("\n"), &output, &error));
    pelmo->waitUntilExit();
    ::setrlimit(RLIMIT_CORE, &previous);
}

}  // namespace
