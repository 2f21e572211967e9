/*
 * Tests how the host runs its runner and what it makes of the answer. A shell script in a
 * temporary folder plays the runner; prepare() runs it, reads its key=value lines and either
 * records the settings or records a failure. Other tests call runLauncher directly to check the
 * limits on output, the decoding of text and the environment passed on. The last one covers the
 * reading of timeouts from the environment.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include "host/host.h"
#include "supervision/settings.h"
#include "support/host_bundle.h"
#include "support/host_parts.h"
#include "support/recording_launcher.h"

namespace {

// A host whose runner is a script of the test's, with no window and no log.
struct PreparedHost {
    // Declared before the host, so it is destroyed after the host pointer is released: the
    // runner's folder outlasts this struct's hold on the host.
    QTemporaryDir dir;
    std::shared_ptr<PLHost> host = PLHost::init();

    void useRunner(const QByteArray& script) {
        HostSetup setup = PLHost::setupFromEnvironment();
        setup.runnerPath = dir.path() + "/runner";
        // The runner's path is part of the setup given to init, so a new host takes the place of
        // the first. Parts fetched before this call belong to the former host.
        host = PLHost::init(setup);
        writeScript(host->runnerPath(), "#!/bin/sh\n" + script + "\n");
    }

    // Prepares with a runner that prints output exactly.
    bool prepareWith(const QByteArray& output) {
        QFile settings(dir.path() + "/settings");
        settings.open(QIODevice::WriteOnly);
        settings.write(output);
        // Closed before the runner starts, since buffered bytes might otherwise not yet be in the
        // file that cat reads. Going through a file also spares the output from shell quoting.
        settings.close();
        useRunner("cat '" + settings.fileName().toUtf8() + "'");
        return host->prepare();
    }
};

struct SettingsCase {
    const char* name;
    QByteArray output;
    bool accepted;
    int64_t port;
};

TEST(Prepare, ValidatesAndRecordsSettings) {
    const QByteArray rest = "version=2\ndata=/d\n";
    // The address must match to the character, so "localhost" and a leading space are refused. The
    // port is read more loosely: " 8081" gives 8081 and "8082abc" gives 8082, but "abc", 0 and -5
    // are refused. When a key comes twice the later line counts, so port=1 followed by port=2
    // gives 2.
    const std::vector<SettingsCase> cases = {
        {"the four required keys", "host=127.0.0.1\nport=8080\n" + rest, true, 8080},
        {"port 0", "host=127.0.0.1\nport=0\n" + rest, false, 0},
        {"negative port", "host=127.0.0.1\nport=-5\n" + rest, false, 0},
        {"letters for a port", "host=127.0.0.1\nport=abc\n" + rest, false, 0},
        {"leading space before the port", "host=127.0.0.1\nport= 8081\n" + rest, true, 8081},
        {"letters after the port", "host=127.0.0.1\nport=8082abc\n" + rest, true, 8082},
        {"localhost", "host=localhost\nport=8080\n" + rest, false, 0},
        {"space before the address", "host= 127.0.0.1\nport=8080\n" + rest, false, 0},
        {"CR LF lines", "host=127.0.0.1\r\nport=8080\r\nversion=2\r\ndata=/d\r\n", false, 0},
        {"the last line wins", "host=127.0.0.1\nport=1\nport=2\n" + rest, true, 2},
        {"empty version", "host=127.0.0.1\nport=80\nversion=\ndata=/d\n", false, 0},
        {"no data", "host=127.0.0.1\nport=80\nversion=2\n", false, 0},
        {"a line that begins with =", "=x\nhost=127.0.0.1\nport=80\n" + rest, true, 80},
        {"no output at all", "", false, 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so that settings accepted in one cannot hide a refusal in the
        // next.
        PreparedHost prepared;
        EXPECT_EQ(prepared.prepareWith(c.output), c.accepted);
        EXPECT_EQ(HostParts(prepared.host).loopback().port(), c.port);
        EXPECT_EQ(HostParts(prepared.host).status().failure().status, c.accepted ? 0 : 78);
        if (!c.accepted) {
            EXPECT_EQ(HostParts(prepared.host).status().failure().title, "Pelmora cannot read its settings.");
            EXPECT_TRUE(HostParts(prepared.host).settings().version.isNull()) << "nothing is recorded";
        }
    }
}

TEST(Prepare, RecordsOptionalPathsAndKeepsEqualsSignsInValues) {
    PreparedHost prepared;
    // A line is split at its first equals sign only: "data=a=b=c" gives the value "a=b=c". "noise"
    // has none and is passed over without failing the rest.
    ASSERT_TRUE(prepared.prepareWith("host=127.0.0.1\nport=9\nversion=v=1\ndata=a=b=c\nnoise\n"));
    EXPECT_EQ(HostParts(prepared.host).settings().version, "v=1");
    EXPECT_EQ(HostParts(prepared.host).settings().dataPath, "a=b=c");
    EXPECT_TRUE(HostParts(prepared.host).hostLog().path().isNull());
    EXPECT_TRUE(HostParts(prepared.host).settings().coreLogPath.isNull());

    PreparedHost withLogs;
    const QString log = withLogs.dir.path() + "/host.log";
    ASSERT_TRUE(withLogs.prepareWith("host=127.0.0.1\nport=9\nversion=1\ndata=d\nlog=" + log.toUtf8() +
                                     "\ncore_log=/c.log\n"));
    EXPECT_EQ(HostParts(withLogs.host).settings().coreLogPath, "/c.log");
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // settingsTaken sets the log's path before it logs, so this line already reaches the file. The
    // check leaves out the timestamp, which changes from run to run.
    EXPECT_TRUE(written.readAll().endsWith(" host: prepared " + withLogs.host->bundlePath().toUtf8() +
                                           " (version 1, port 9, interactive)\n"));
}

// Read to its end, so the runner never stalls, but kept only up to 1 MiB of each output.
TEST(Prepare, RunnerThatFloodsStandardErrorBeforeClosingOutputCompletes) {
    PreparedHost prepared;
    // The flood on standard error comes first: if the host read only standard output, the pipe
    // would fill, the script would stall in head and "out" would never come. The exit status 4
    // shows that the script ran to its end.
    prepared.useRunner("head -c 3000000 /dev/zero >&2\necho out\nhead -c 3000000 /dev/zero\nexit 4");
    QString output;
    QString error;
    bool outputCut = false;
    EXPECT_EQ(prepared.host->runLauncher("prepare", &output, &error, &outputCut), 4);
    // Of 3,000,004 bytes the first 1,048,576 are kept, beginning with "out\n". The rest are zero
    // bytes, each one character in UTF-8, so the length of the text equals the count of bytes.
    EXPECT_EQ(output.size(), 1 << 20);
    EXPECT_TRUE(output.startsWith("out\n"));
    EXPECT_EQ(error.size(), 1 << 20);
    EXPECT_TRUE(outputCut);
}

TEST(Prepare, InvalidUtf8GivesNoTextAndEmptyGivesEmptyText) {
    PreparedHost prepared;
    // Octal 303 is the byte 0xC3, which opens a two-byte UTF-8 sequence that never ends here. The
    // whole text becomes null, not just the bad byte, so a caller can tell it from a runner that
    // printed nothing.
    prepared.useRunner("printf 'ok\\303'");
    QString output = "unset";
    QString error = "unset";
    EXPECT_EQ(prepared.host->runLauncher("prepare", &output, &error), 0);
    EXPECT_TRUE(output.isNull());
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(error.isEmpty());
}

// The runner gets this process's environment as bytes, with its own two mode variables in place of
// any that were there.
TEST(Prepare, RunnerGetsTheHostsEnvironmentBytesAndItsModeVariables) {
    ::setenv("PELMORA_TEST_BYTES", "caf\xe9", 1);
    ::setenv("PELMORA_RUNNER_MODE", "stale", 1);
    const auto launcher = std::make_shared<RecordingLauncher>();
    HostSetup setup = PLHost::setupFromEnvironment();
    setup.launcher = launcher;
    const std::shared_ptr<PLHost> host = PLHost::init(setup);
    const int32_t status = host->runLauncher("core", nullptr, nullptr);
    ::unsetenv("PELMORA_TEST_BYTES");
    ::unsetenv("PELMORA_RUNNER_MODE");
    // Checked only after the variables are unset, so that an ASSERT that leaves the test early
    // cannot leave them behind for later tests.
    EXPECT_EQ(status, 0);
    const std::vector<ChildOptions> asked = launcher->asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].executable, host->runnerPath().toStdString());
    QList<QByteArray> seen;
    for (const std::string& entry : asked[0].environment) seen << QByteArray::fromStdString(entry);
    // 0xE9 on its own is not valid UTF-8, so a trip through QString would have changed it. The
    // entries are therefore compared as bytes.
    EXPECT_EQ(seen.count("PELMORA_TEST_BYTES=caf\xe9"), 1);
    EXPECT_EQ(seen.count("PELMORA_RUNNER_MODE=core"), 1);
    EXPECT_EQ(seen.count("PELMORA_HEADLESS=1"), 1);
    // Counted by prefix, because the exact match above would also pass with "stale" still standing
    // beside "core".
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const QByteArray& entry) { return entry.startsWith("PELMORA_RUNNER_MODE="); }),
              1);
}

TEST(TimeoutSettings, ReadsSecondsHeldToTheirRange) {
    struct Case {
        const char* value;  // nullptr: unset
        int64_t start;
        int64_t stop;
    };
    // A value outside the range gives the default, not the nearest limit: 601 gives 60 where 600
    // is the most. The same text can pass one reading and fail the other: "90abc" is read as 90,
    // which fits the start's limit of 600 but not the stop's limit of 60, so the stop stays at 10.
    const std::vector<Case> cases = {
        {nullptr, 60, 10}, {"", 60, 10},     {"0", 60, 10},     {"-5", 60, 10},   {"-1", 60, 10},
        {"61", 61, 10},    {"601", 60, 10},  {"abc", 60, 10},   {"600", 600, 10}, {"60", 60, 60},
        {"1", 1, 1},       {"  30", 30, 30}, {"90abc", 90, 10}, {"5xyz", 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("PELMORA_TEST_SECONDS", c.value, 1);
        } else {
            unsetenv("PELMORA_TEST_SECONDS");
        }
        EXPECT_EQ(PLSecondsFromEnvironment("PELMORA_TEST_SECONDS", 60, 600), c.start);
        EXPECT_EQ(PLSecondsFromEnvironment("PELMORA_TEST_SECONDS", 10, 60), c.stop);
    }
    unsetenv("PELMORA_TEST_SECONDS");
}

}  // namespace
