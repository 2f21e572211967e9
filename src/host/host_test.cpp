/*
 * Tests of the host's small parts: the words for its states and ownerships, how it reads
 * PELMORA_HEADLESS at init, and its log. Hosts come from PLHost::init, with their inner parts
 * reached through HostParts. The log tests name a file in a temporary folder, write through the
 * host and read the file back with logLines.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>

#include "host/host.h"
#include "support/host_parts.h"

namespace {

QStringList logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // Each write ends in a newline, so split leaves an empty piece at the end: "a\nb\n" gives "a",
    // "b" and "". An empty file gives one empty piece, so there is something to remove there too.
    lines.removeLast();
    return lines;
}

TEST(HostNames, NameStatesAndOwnership) {
    const std::vector<std::pair<int64_t, const char*>> states = {
        {0, "PREPARING"}, {1, "STARTING_CORE"}, {2, "CHECKING"}, {3, "CORE_READY"}, {4, "UNPROVISIONED"},
        {5, "READY"},     {6, "ERROR"},         {7, "STOPPING"}, {8, "UNKNOWN"},    {-1, "UNKNOWN"},
    };
    for (const auto& [value, name] : states) EXPECT_EQ(PLStateName(HostState(value)), name);
    const std::vector<std::pair<int64_t, const char*>> ownerships = {
        {0, "none"}, {1, "owned"}, {2, "external"}, {3, "unknown"}, {-1, "unknown"}};
    for (const auto& [value, name] : ownerships) EXPECT_EQ(PLOwnershipName(CoreOwnership(value)), name);
}

TEST(HostInit, ReadsHeadlessAndStartsPreparingWithoutALine) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {nullptr, false}, {"", false}, {"0", true}, {"false", true}, {"1", true}};
    // Being set to something is what counts, not the meaning of the text: "0" and "false" make the
    // host headless as "1" does, while an empty value counts as unset.
    for (const auto& [value, headless] : cases) {
        if (value) {
            setenv("PELMORA_HEADLESS", value, 1);
        } else {
            unsetenv("PELMORA_HEADLESS");
        }
        std::shared_ptr<PLHost> host = PLHost::init();
        EXPECT_EQ(host->headless(), headless) << (value ? value : "(unset)");
        EXPECT_EQ(HostParts(host).status().state(), PREPARING);
        EXPECT_EQ(HostParts(host).core().ownership(), CoreOwnership::none);
        EXPECT_EQ(host->runnerPath(), host->bundlePath() + "/Contents/MacOS/pelmora");
        EXPECT_EQ(HostParts(host).work().label(), "pelmo.host");
    }
    // The environment belongs to the whole process, so a value left here would make the hosts of
    // later tests headless.
    unsetenv("PELMORA_HEADLESS");
}

TEST(HostLogThreads, WritesOnlyOnceTheLogIsKnownAndCreatesTheFile) {
    QTemporaryDir dir;
    std::shared_ptr<PLHost> host = PLHost::init();
    host->log("dropped");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    HostParts(host).hostLog().setPath(dir.filePath("missing-folder/host.log"));
    host->log("lost");
    EXPECT_FALSE(QFile::exists(dir.filePath("missing-folder")));

    // A FIFO in the log's place takes no line and never blocks.
    ASSERT_EQ(::mkfifo(dir.filePath("fifo").toUtf8().constData(), 0600), 0);
    HostParts(host).hostLog().setPath(dir.filePath("fifo"));
    host->log("not written");

    HostParts(host).hostLog().setPath(dir.filePath("host.log"));
    host->setState(HostState(9));
    HostParts(host).core().useRunning();
    HostParts(host).status().takeAttention();
    host->setState(HostState(9));
    EXPECT_FALSE(HostParts(host).status().attentionAsked());
    host->log("two\nlines");
    const QStringList lines = logLines(dir.filePath("host.log"));
    // The three messages written before the path worked are not kept and replayed. "two\nlines"
    // goes in as it stands, so its second half is a line without timestamp or name.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(" host: state=UNKNOWN ownership=none"));
    EXPECT_TRUE(lines[1].endsWith(" host: state=UNKNOWN ownership=external"));
    EXPECT_TRUE(lines[2].endsWith(" host: two"));
    EXPECT_EQ(lines[3], "lines");
}

TEST(HostLogThreads, LinesFromTwoThreadsNeverInterleave) {
    QTemporaryDir dir;
    std::shared_ptr<PLHost> host = PLHost::init();
    HostParts(host).hostLog().setPath(dir.filePath("host.log"));
    const QString longA(3000, 'a');
    const QString longB(3000, 'b');
    std::thread other([&] {
        for (int i = 0; i < 300; ++i) host->log(longA);
    });
    for (int i = 0; i < 300; ++i) host->log(longB);
    // Only after the join are all 300 lines of the other thread in the files.
    other.join();
    // 1.8 MB of lines: the log was renamed once on the way, and not a line was lost to the rename.
    const QStringList lines = logLines(dir.filePath("host.log.1")) + logLines(dir.filePath("host.log"));
    EXPECT_FALSE(QFile::exists(dir.filePath("host.log.2")));
    ASSERT_EQ(lines.size(), 600);
    // Anchored at both ends and held to exactly 3000 of one letter, so a line with a piece of
    // another inside it, or cut short, fails.
    const QRegularExpression whole(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ host: (a{3000}|b{3000})$"));
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.left(80).toStdString();
}

}  // namespace
