#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace {

std::shared_ptr<ChildProcess> runShell(const std::string& script, ChildProcess::ExitHandler onExit = nullptr,
                                       std::string* error = nullptr, bool withInput = false) {
    ChildOptions childOptions;
    if (withInput) childOptions.input = ChildOptions::Stream::pipe;
    childOptions.executable = "/bin/sh";
    childOptions.arguments = {"-c", script};
    childOptions.output = ChildOptions::Stream::pipe;
    childOptions.error = ChildOptions::Stream::pipe;
    std::string launchError;
    return ChildProcess::launch(childOptions, std::move(onExit), error ? error : &launchError);
}

TEST(ChildProcessThreads, ReportsExitCodesSignalsAndLaunchErrors) {
    EXPECT_EQ(runShell("exit 3")->waitUntilExit(), 3);
    EXPECT_EQ(runShell("kill -9 $$")->waitUntilExit(), 9);
    ChildOptions missing;
    missing.executable = "/nonexistent/runner";
    std::string error;
    EXPECT_EQ(ChildProcess::launch(missing, nullptr, &error), nullptr);
    EXPECT_EQ(error, std::strerror(ENOENT));
}

TEST(ChildProcessThreads, StartsInRootWithDefaultSignalsInItsOwnGroup) {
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

TEST(ChildProcessThreads, NeverSignalsAReapedChildAndCallsTheExitHandlerOnce) {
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

// Both pipes at once, each kept up to its limit and read to its end past it: the child never stalls on
// a full pipe, and this process never holds more of a flood than the limit.
TEST(ChildProcessThreads, DrainsBothPipesAtOnceKeepingEachUpToItsLimit) {
    struct Case {
        const char* name;
        size_t limit;
        size_t outputKept;
        size_t errorKept;
    };
    const std::vector<Case> cases = {
        {"the usual limit", ChildOptions().outputLimit, 1u << 20, 1u << 20},
        {"an output exactly at the limit", 5000000, 5000000, 5000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildOptions options;
        options.executable = "/bin/sh";
        options.arguments = {
            "-c", "head -c 5000000 /dev/zero >&2; head -c 5000000 /dev/zero; head -c 10 /dev/zero >&2"};
        options.output = ChildOptions::Stream::pipe;
        options.error = ChildOptions::Stream::pipe;
        options.outputLimit = c.limit;
        std::string launchError;
        const auto child = ChildProcess::launch(options, nullptr, &launchError);
        ASSERT_NE(child, nullptr) << launchError;
        std::string output;
        std::string error;
        child->readOutputs(&output, &error);
        EXPECT_EQ(child->waitUntilExit(), 0);
        EXPECT_EQ(output.size(), c.outputKept);
        EXPECT_EQ(error.size(), c.errorKept);
        EXPECT_EQ(child->outputCut(), c.outputKept < 5000000);
        EXPECT_TRUE(child->errorCut()) << "10 bytes past the limit are still past it";
    }
}

// A child gets its three standard descriptors and nothing else this process holds, not even one without
// close-on-exec (as one inherited from whoever started the host would be).
TEST(ChildProcessThreads, InheritsNoDescriptorButItsStandardThree) {
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_EQ(::dup2(stray, 251), 251);
    ChildOptions options;
    options.executable = "/bin/ls";
    options.arguments = {"/proc/self/fd"};
    options.output = ChildOptions::Stream::pipe;
    std::string launchError;
    const auto child = ChildProcess::launch(options, nullptr, &launchError);
    ::close(stray);
    ::close(251);
    ASSERT_NE(child, nullptr) << launchError;
    std::string listing;
    child->readOutputs(&listing, nullptr);
    EXPECT_EQ(child->waitUntilExit(), 0);
    // 3 is the listing's own handle on the folder it lists.
    EXPECT_EQ(listing, "0\n1\n2\n3\n");
}

struct ExchangeCase {
    const char* name;
    std::string script;
    size_t inputSize;
    bool inputTaken;
    std::string output;  // what the child printed after its flood
    int status;
    size_t flood = 0;  // bytes of zeros written to each output before anything else
};

// Input and outputs at once: whatever order the child reads and writes in, nothing stalls, and a child
// that never reads costs the process nothing (SIGPIPE keeps its default action in this test).
TEST(ChildProcessThreads, WritesInputWhileDrainingBothOutputs) {
    const std::string flood = "head -c 524288 /dev/zero; head -c 524288 /dev/zero >&2; ";
    const std::vector<ExchangeCase> cases = {
        {"a reader that sees the end of its input", "wc -c", 3'000'000, true, "3000000\n", 0},
        {"an echo that writes while it reads", "cat", 1'000'000, true, std::string(1'000'000, 'x'), 0},
        {"a child that floods both outputs before it reads", flood + "wc -c", 200'000, true, "200000\n", 0,
         524288},
        {"a child that ends without reading", "exit 3", 1'000'000, false, "", 3},
        {"a child that closes its input at once", "exec 0<&-; sleep 0.2; echo late", 1'000'000, false,
         "late\n", 0},
        {"no input at all", "wc -c", 0, true, "0\n", 0},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input(c.inputSize, 'x');
        std::shared_ptr<ChildProcess> child = runShell(c.script, nullptr, nullptr, /*withInput=*/true);
        ASSERT_NE(child, nullptr);
        std::string output;
        std::string error;
        EXPECT_EQ(child->exchange(input, &output, &error), c.inputTaken);
        EXPECT_EQ(child->waitUntilExit(), c.status);
        EXPECT_EQ(output.size(), c.flood + c.output.size());
        EXPECT_TRUE(output.substr(c.flood) == c.output);
        EXPECT_EQ(error.size(), c.flood);
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE is left to a later unblocking";
}

TEST(ChildProcessThreads, InheritsThisProcessesEnvironmentByteForByte) {
    // Latin-1, not UTF-8: it must arrive as written.
    ::setenv("PELMORA_TEST_BYTES", "caf\xe9", 1);
    ChildOptions childOptions;
    childOptions.executable = "/bin/sh";
    childOptions.arguments = {"-c", "cat /proc/$$/environ"};
    childOptions.environment = {"IGNORED=1"};
    childOptions.inheritEnvironment = true;
    childOptions.output = ChildOptions::Stream::pipe;
    std::string launchError;
    std::shared_ptr<ChildProcess> child = ChildProcess::launch(childOptions, nullptr, &launchError);
    ASSERT_NE(child, nullptr) << launchError;
    std::string seen;
    child->readOutputs(&seen, nullptr);
    EXPECT_EQ(child->waitUntilExit(), 0);
    std::string expected;
    for (char** entry = environ; *entry; ++entry) expected.append(*entry).push_back('\0');
    ::unsetenv("PELMORA_TEST_BYTES");
    EXPECT_EQ(seen, expected);
    EXPECT_NE(seen.find(std::string_view("PELMORA_TEST_BYTES=caf\xe9\0", 24)), std::string::npos);
}

}  // namespace
