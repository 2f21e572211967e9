// The headless host's failure path, run as a program with runners that misbehave on purpose.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <string_view>

#include "support/host_bundle.h"

namespace {

// The report of a settings failure with its message.
std::string settingsReport(const std::string& message) {
    return "Pelmora: Pelmora cannot read its settings.\n" + message +
           "\n"
           "\nDetails:\n"
           "Pelmora \n"
           "Pelmora cannot read its settings. (status 78)\n" +
           message + "\n\n";
}

const std::string kNoLoopback = "Its settings did not name a loopback address and port.";
const std::string kTooLong =
    "Its settings were longer than 1 MiB, far more than settings can be.\n\n"
    "設定が 1 MiB を超えていて、設定として読めません。";

struct HostEnd {
    int status;
    std::string error;
};

HostEnd runToEnd(const HostBundle& bundle, const QStringList& environment = {}) {
    HostProcess host(bundle, environment);
    EXPECT_TRUE(host.started());
    EXPECT_TRUE(host.waitForExit(30)) << "the host did not end";
    return {host.exitStatus(), host.standardError()};
}

TEST(HeadlessFailure, SettingsFailureWritesTheExactReportAndExits78EvenInTheCLocale) {
    HostBundle bundle;
    bundle.writeRunner("printf 'host=localhost\\nport=8080\\nversion=1\\ndata=/tmp\\n'");
    const HostEnd end = runToEnd(bundle, {"LC_ALL=C", "LANG=C"});
    EXPECT_EQ(end.status, 78);
    EXPECT_EQ(end.error, settingsReport(kNoLoopback));
}

// The runner's version need not be the one the host was built as: the host starts and proves a core of
// the version its runner reports.
TEST(HeadlessFailure, ARunnerOfAVersionOtherThanTheBuildsGetsItsCoreStarted) {
    static_assert(std::string_view(PELMORA_FAKE_VERSION) != std::string_view(PELMORA_VERSION));
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
    HostProcess host(bundle);
    ASSERT_TRUE(waitUntil([&] { return !host.standardOutput().empty(); }, 20)) << host.standardError();
    EXPECT_EQ(host.standardOutput().rfind("Pelmora is ready on 127.0.0.1 port " + std::to_string(port), 0),
              0u);
    EXPECT_TRUE(bundle.logMessages().contains("state=CHECKING ownership=owned"));
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0) << host.standardError();
}

TEST(HeadlessFailure, RunnerFailureCarriesItsStatusTitleAndMessage) {
    HostBundle bundle;
    bundle.writeRunner(
        "printf '\\n  Pelmora: The data folder is full.\\nFree some space.\\n\\nThen try again.\\n  ' >&2\n"
        "exit 3");
    const HostEnd end = runToEnd(bundle);
    EXPECT_EQ(end.status, 3);
    EXPECT_EQ(end.error.substr(0, end.error.find("\nDetails:\n")),
              "Pelmora: The data folder is full.\nFree some space.\n\nThen try again.\n");
    EXPECT_NE(end.error.find("The data folder is full. (status 3)\nFree some space.\n\nThen try again.\n"),
              std::string::npos);
}

TEST(HeadlessFailure, MissingRunnerExits127WithTheLaunchError) {
    HostBundle bundle;
    // The system's own words, which another language would translate.
    const HostEnd end = runToEnd(bundle, {"LC_ALL=C", "LANGUAGE"});
    EXPECT_EQ(end.status, 127);
    EXPECT_EQ(end.error.rfind("Pelmora: No such file or directory\n\n\nDetails:\n", 0), 0u) << end.error;
}

TEST(HeadlessFailure, RunnerKilledBySignalGivesTheSignalNumber) {
    HostBundle bundle;
    bundle.writeRunner("kill -9 $$");
    const HostEnd end = runToEnd(bundle);
    EXPECT_EQ(end.status, 9);
    EXPECT_EQ(end.error.rfind("Pelmora: Pelmora cannot start.\n", 0), std::string::npos)
        << "an empty error text is read, so the default title is not used";
    EXPECT_EQ(end.error.rfind("Pelmora: \n\n\nDetails:\n", 0), 0u) << end.error;
}

// Odd runner output never crashes the host: it is a settings failure like any other. Past 1 MiB,
// whatever the rest holds, the settings are unusable, and the runner is read to its end so that it never
// stalls.
TEST(HeadlessFailure, BadSettingsOutputIsASettingsFailure) {
    const std::vector<std::pair<QString, std::string>> outputs = {
        {"printf 'host=127.0.0.1\\0\\nport=80\\nversion=1\\ndata=d\\n'", kNoLoopback},  // NUL byte in a value
        {"printf 'host=127.0.0.1\\nport=80\\nversion=\\377\\376\\ndata=d\\n'", kNoLoopback},  // not UTF-8
        {"printf 'host=127.0.0.1\\r\\nport=80\\r\\nversion=1\\r\\ndata=d\\r\\n'",
         kNoLoopback},                                           // CR LF lines
        {"printf 'no equals sign here\\n\\n\\n'", kNoLoopback},  // no keys
        // A flood on standard error beside settings that name no port.
        {"head -c 4000000 /dev/zero | tr '\\0' 'e' >&2; printf 'host=127.0.0.1\\nport=0\\n'", kNoLoopback},
        {"head -c 20000000 /dev/zero | tr '\\0' 'x'", kTooLong},  // 20 MB, no lines
        // Valid settings, but only after 10 MB of lines the host would ignore.
        {"yes 'note=not a setting of the host' | head -c 10000000; echo; "
         "printf 'host=127.0.0.1\\nport=80\\nversion=1\\ndata=d\\n'",
         kTooLong},
    };
    for (const auto& [output, message] : outputs) {
        SCOPED_TRACE(output.toStdString());
        HostBundle bundle;
        bundle.writeRunner(output);
        const HostEnd end = runToEnd(bundle);
        EXPECT_EQ(end.status, 78);
        EXPECT_EQ(end.error, settingsReport(message));
    }
}

TEST(HeadlessFailure, RunnerSeesItsModeAndHeadlessAndStartsInRoot) {
    HostBundle bundle;
    bundle.writeRunner(
        QStringLiteral("echo \"$PELMORA_RUNNER_MODE $PELMORA_HEADLESS $PWD $PELMORA_STOP_GRACE\" > %1/seen\n"
                       "exit 5")
            .arg(bundle.root()));
    const HostEnd end = runToEnd(bundle, {"PELMORA_HEADLESS=yes", "PELMORA_STOP_GRACE=7"});
    EXPECT_EQ(end.status, 5);
    QFile seen(bundle.root() + "/seen");
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(seen.readAll(), "prepare 1 / 7\n");
}

// A run whose core never comes up: the host log tells the road in order, with UTC timestamps,
// whatever the time zone and locale, and the bundle reached through a link is named resolved.
TEST(HeadlessFailure, HostLogLinesAreInOrderWithUtcTimestamps) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, "exit 0");
    QFile::link(bundle.bundle(), bundle.root() + "/Linked.app");
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    HostProcess host(bundle, {"TZ=JST-9", "LC_ALL=C", "PELMORA_START_TIMEOUT=3"},
                     bundle.root() + "/Linked.app/Contents/MacOS/pelmora-host");
    ASSERT_TRUE(host.waitForExit(30));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(host.exitStatus(), 70);

    const QStringList lines = bundle.readLog().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.last().isEmpty()) << "every line ends in one line feed";
    const QRegularExpression format(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) host: (.*)$"));
    QStringList messages;
    for (const QString& line : lines.mid(0, lines.size() - 1)) {
        const QRegularExpressionMatch match = format.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODate);
        EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
        EXPECT_GE(stamp.toSecsSinceEpoch(), before - 1);
        EXPECT_LE(stamp.toSecsSinceEpoch(), after + 1);
        messages << match.captured(2);
    }
    const QString pid = messages.value(3).section("process ", 1).chopped(1);
    const QStringList expected = {
        QStringLiteral("prepared %1 (version %2, port %3, headless)")
            .arg(QDir(bundle.bundle()).canonicalPath(), PELMORA_FAKE_VERSION, QString::number(port)),
        "state=PREPARING ownership=none",
        "state=STARTING_CORE ownership=none",
        "started Pelmora Core (process " + pid + ")",
        "state=CHECKING ownership=owned",
        "state=ERROR ownership=owned",
        "error 70: Pelmora did not finish starting.",
    };
    EXPECT_EQ(messages.mid(0, expected.size()), expected);
}

}  // namespace
