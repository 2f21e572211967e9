#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "platform/child_process.h"

namespace {

std::shared_ptr<ChildProcess> runShell(const std::string& script, ChildProcess::ExitHandler onExit = nullptr,
                                       std::string* error = nullptr) {
    ChildOptions childOptions;
    childOptions.executable = "/bin/sh";
    childOptions.arguments = {"-c", script};
    childOptions.output = ChildOptions::Stream::pipe;
    childOptions.error = ChildOptions::Stream::pipe;
    std::string launchError;
    return ChildProcess::launch(childOptions, std::move(onExit), error ? error : &launchError);
}

TEST(ChildProcess, ReportsExitCodesSignalsAndLaunchErrors) {
    EXPECT_EQ(runShell("exit 3")->waitUntilExit(), 3);
    EXPECT_EQ(runShell("kill -9 $$")->waitUntilExit(), 9);
    ChildOptions missing;
    missing.executable = "/nonexistent/runner";
    std::string error;
    EXPECT_EQ(ChildProcess::launch(missing, nullptr, &error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
}

TEST(ChildProcess, StartsInRootWithDefaultSignalsInItsOwnGroup) {
    // The host ignores the quit signals; its children must not inherit that.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousTerm {};
    struct sigaction previousPipe {};
    sigaction(SIGTERM, &ignore, &previousTerm);
    sigaction(SIGPIPE, &ignore, &previousPipe);
    // A child that ignored SIGTERM would live on to exit 7.
    std::shared_ptr<ChildProcess> child = runShell(
        "echo \"$PWD $(ps -o pgid= -p $$ | tr -d ' ')\"; grep SigIgn /proc/self/status >&2; kill -TERM $$; "
        "exit 7");
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    ASSERT_NE(child, nullptr);
    std::string output;
    std::string error;
    child->readOutputs(&output, &error);
    EXPECT_EQ(child->waitUntilExit(), SIGTERM);
    EXPECT_EQ(output, "/ " + std::to_string(child->pid()) + "\n");
    ASSERT_EQ(error.rfind("SigIgn:\t", 0), 0u) << error;
    const unsigned long long ignored = std::stoull(error.substr(8), nullptr, 16);
    for (int sig : {SIGTERM, SIGPIPE, SIGINT, SIGHUP}) EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0u) << sig;
}

TEST(ChildProcess, NeverSignalsAReapedChildAndCallsTheExitHandlerOnce) {
    std::atomic<int> calls{0};
    std::promise<int> status;
    std::shared_ptr<ChildProcess> child = runShell("exit 0", [&](const std::shared_ptr<ChildProcess>& ended) {
        if (calls++ == 0) status.set_value(ended->terminationStatus());
    });
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(status.get_future().get(), 0);
    EXPECT_FALSE(child->isRunning());
    EXPECT_FALSE(child->signal(SIGTERM));
    EXPECT_EQ(calls.load(), 1);
}

TEST(ChildProcess, DrainsBothPipesAtOnce) {
    std::shared_ptr<ChildProcess> child =
        runShell("head -c 5000000 /dev/zero >&2; head -c 5000000 /dev/zero; head -c 10 /dev/zero >&2");
    std::string output;
    std::string error;
    child->readOutputs(&output, &error);
    EXPECT_EQ(child->waitUntilExit(), 0);
    EXPECT_EQ(output.size(), 5000000u);
    EXPECT_EQ(error.size(), 5000010u);
}

}  // namespace
