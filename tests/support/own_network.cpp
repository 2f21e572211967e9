/*
 * Reruns the current test by starting this same program in nested namespaces, with a filter naming
 * just that test and a marker variable that tells the child it is the rerun. A trial unshare of
 * "true" first decides whether namespaces can be had; then the real run's status and output go
 * back to the caller.
 */
#include "support/own_network.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/child_process.h"

extern char** environ;

namespace {

constexpr char kMarker[] = "PELMORA_TEST_OWN_NETWORK";

// Runs unshare with arguments; its status and what it wrote.
int runUnshare(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               std::string* output) {
    ChildOptions options;
    options.executable = "unshare";
    options.searchPath = true;
    options.arguments = arguments;
    options.environment = environment;
    options.output = ChildOptions::Stream::pipe;
    options.error = ChildOptions::Stream::pipe;
    std::string error;
    const std::shared_ptr<ChildProcess> child = ChildProcess::launch(options, nullptr, &error);
    if (!child) {
        *output = error;
        return -1;
    }
    std::string standardError;
    // Drain the pipes before waiting: a child that fills one would block on its write and never
    // exit.
    child->readOutputs(output, &standardError);
    *output += standardError;
    return child->waitUntilExit();
}

}  // namespace

bool inNetworkOfItsOwn() {
    const char* marker = std::getenv(kMarker);
    // An empty marker counts as unset.
    return marker != nullptr && marker[0] != '\0';
}

OwnNetworkRun runCurrentTestInNetworkOfItsOwn() {
    OwnNetworkRun run;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::string probe;
    if (runUnshare({"--map-root-user", "--net", "true"}, environment, &probe) != 0) {
        run.why = "this machine makes no user and network namespaces for this account: " + probe;
        return run;
    }
    run.possible = true;
    // Without the marker the child would take itself for the outer run and start yet another one.
    environment.push_back(std::string(kMarker) + "=1");
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // Resolved here, since inside the script /proc/self/exe would name another program.
    const std::string program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
    // The outer namespace may bring the loopback interface up; the inner one maps the account back to
    // itself, so the test runs as the account it was started as, not as root of its namespace.
    const std::string script =
        "PATH=\"$PATH:/usr/sbin:/sbin\" ip link set lo up && "
        "exec unshare --map-user=\"$1\" --map-group=\"$2\" -- \"$0\" \"$3\"";
    // After the script, sh takes the program as $0, the user and group ids as $1 and $2, and the
    // filter as $3. If "ip" fails, the test never starts and the status is nonzero, though
    // possible stays true.
    run.status = runUnshare({"--map-root-user", "--net", "sh", "-c", script, program,
                             std::to_string(::getuid()), std::to_string(::getgid()), filter},
                            environment, &run.output);
    return run;
}
