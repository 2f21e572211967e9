// The files the host and the runner rely on, tampered with or out of room: a key file swapped for a link
// while it is read, a full disk under the host log, the log's mode, and folders that are not private.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <thread>

#include "common/session_key_file.h"
#include "common/session_proof.h"
#include "support/core_process.h"
#include "support/file_facts.h"
#include "support/full_disk.h"
#include "support/host_bundle.h"
#include "support/scoped_home.h"

namespace {

// Swaps a key file for a symbolic link to another file and back, as fast as it can, until it goes; the
// key file's own content is in place again afterwards. Each swap is a rename, so the name always holds
// one or the other.
class KeyFileSwapper {
  public:
    KeyFileSwapper(const QString& keyFile, const QString& linkTarget)
        : keyFile_(keyFile.toStdString()),
          folder_(QFileInfo(keyFile).path().toStdString()),
          target_(linkTarget.toStdString()) {
        linked_ = ::link(keyFile_.c_str(), kept().c_str()) == 0;
        if (linked_) thread_ = std::thread([this] { run(); });
    }
    ~KeyFileSwapper() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (linked_) putBack();
        ::unlink(kept().c_str());
    }
    KeyFileSwapper(const KeyFileSwapper&) = delete;
    KeyFileSwapper& operator=(const KeyFileSwapper&) = delete;

    bool started() const { return linked_; }
    long swaps() const { return swaps_; }

  private:
    std::string kept() const { return folder_ + "/.kept"; }
    void putBack() const {
        const std::string regular = folder_ + "/.regular";
        static_cast<void>(::link(kept().c_str(), regular.c_str()));
        static_cast<void>(::rename(regular.c_str(), keyFile_.c_str()));
    }
    void run() {
        const std::string link = folder_ + "/.link";
        while (!done_) {
            static_cast<void>(::symlink(target_.c_str(), link.c_str()));
            static_cast<void>(::rename(link.c_str(), keyFile_.c_str()));
            putBack();
            swaps_ += 2;
        }
    }

    std::string keyFile_;
    std::string folder_;
    std::string target_;
    bool linked_ = false;
    std::atomic<bool> done_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

// The link leads to a private file of this account holding another key, and the core on the port proves
// itself with that key. A host that read through the link would take that core as its own; one that
// never does finds either the real key, with which the core cannot prove itself, or no key at all.
TEST(FileFault, AKeyFileSwappedForALinkIsNeverReadThroughIt) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    const QString decoy = bundle.root() + "/decoy-key";
    Secret decoyKey{};
    arc4random_buf(decoyKey.data(), decoyKey.size());
    writeScript(decoy, QByteArray::fromStdString(PLToHex(decoyKey) + "\n"));
    ::chmod(decoy.toUtf8().constData(), 0600);
    FakeCore core(bundle, port, {"--write-key", "--prove-with=" + decoy});
    ASSERT_TRUE(core.listening());
    const QString keyFile = sessionKeyFileIn(bundle.home(), port);
    const std::optional<Secret> realKey = keyIn(keyFile);
    ASSERT_TRUE(realKey);

    const KeyFileSwapper swapper(keyFile, decoy);
    ASSERT_TRUE(swapper.started());
    // The host's own reader, many times over while the swaps go on.
    {
        const ScopedHome home(bundle.home());
        int real = 0;
        int refused = 0;
        for (int i = 0; i < 20000; ++i) {
            std::string reason;
            const std::optional<Secret> key = readSessionKey(sessionFolderPath(), port, &reason);
            ASSERT_NE(key, decoyKey) << "read through the link";
            if (key == realKey) ++real;
            if (!key && reason == "no session key") ++refused;
        }
        EXPECT_EQ(real + refused, 20000) << "every read found the file or refused the link";
        EXPECT_GT(real, 0);
        EXPECT_GT(refused, 0) << "the link was in place for some reads";
    }
    // The host itself: each start reads the key once, and never adopts the core.
    bundle.writeSettingsRunner(port);
    const QString notUsing = "not using the program on port " + QString::number(port) + ": ";
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        HostProcess host(bundle);
        ASSERT_TRUE(host.waitForExit(20)) << "the host took the core as its own";
        EXPECT_EQ(host.exitStatus(), 69);
        const QStringList refusal = bundle.logMessages().filter(notUsing);
        ASSERT_EQ(refusal.size(), run + 1);
        const QString reason = refusal.last().mid(notUsing.size());
        EXPECT_TRUE(reason == "no session key" ||
                    reason == "the program on the port could not prove it is this account's Pelmora Core")
            << reason.toStdString();
    }
    EXPECT_TRUE(bundle.logMessages().filter("using a running Pelmora").isEmpty());
    EXPECT_GT(swapper.swaps(), 0);
}

TEST(FileFaultAsRoot, AFullDiskUnderTheHostLogChangesNothingTheUserSees) {
    HostBundle bundle;
    const FullDisk disk(QFileInfo(bundle.logPath()).path());
    if (!disk.problem().isEmpty()) GTEST_SKIP() << disk.problem().toStdString();

    // A start that succeeds, then a quit.
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
    {
        HostProcess host(bundle);
        ASSERT_TRUE(waitUntil([&] { return !host.standardOutput().empty(); }, 20));
        EXPECT_EQ(
            host.standardOutput().rfind("Pelmora is ready on 127.0.0.1 port " + std::to_string(port), 0), 0u);
        host.signal(SIGTERM);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 0);
        EXPECT_EQ(host.standardError(), "");
        EXPECT_FALSE(acceptsConnections(port)) << "the core was stopped";
    }
    // A start that fails: the report still reaches standard error, with the status.
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--never-ready"));
    HostProcess host(bundle, {"PELMORA_START_TIMEOUT=1"});
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 70);
    EXPECT_EQ(host.standardError().rfind("Pelmora: Pelmora did not finish starting.\n", 0), 0u);
    EXPECT_FALSE(acceptsConnections(port));
    EXPECT_EQ(bundle.readLog(), "") << "no line fitted";
}

TEST(FileFault, TheHostLogIsCreatedPrivateWhateverTheUmask) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
    const mode_t previous = ::umask(0);
    HostProcess host(bundle);
    ::umask(previous);
    ASSERT_TRUE(host.waitForLog("opening ", 20));
    EXPECT_EQ(modeOf(bundle.logPath()), 0600u);
}

// A file of the account's that anyone may read, holding "kept\n", and a link to it at path.
QString plantLink(const QString& path, const QString& target) {
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write("kept\n");
    file.close();
    ::chmod(target.toUtf8().constData(), 0644);
    QDir().mkpath(QFileInfo(path).path());
    QFile::link(target, path);
    return target;
}

// Runs a headless host with the real companions until it has opened the Control Center, then quits it;
// what it said on standard error.
std::string runHostOnce(const HostBundle& bundle) {
    HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(freeLoopbackPort())});
    if (!waitUntil([&] { return !host.standardOutput().empty(); }, 20))
        return "did not start: " + host.standardError();
    host.signal(SIGTERM);
    host.waitForExit(20);
    return host.standardError();
}

// A log that cannot take a line drops it without a word: standard error belongs to the failure report.
TEST(FileFault, ALinkPlantedAtALogIsNotWrittenThroughAndNothingIsSaid) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const QString hostTarget = plantLink(bundle.logPath(), bundle.root() + "/host-target");
    const QString coreTarget = plantLink(bundle.coreLogPath(), bundle.root() + "/core-target");
    ASSERT_FALSE(hostTarget.isEmpty());
    ASSERT_FALSE(coreTarget.isEmpty());

    EXPECT_EQ(runHostOnce(bundle), "");
    CoreProcess core(bundle, freeLoopbackPort(), nullptr, CoreProcess::StandardError::kept);
    ASSERT_TRUE(core.waitUntilListening(10));
    core.signal(SIGTERM);
    EXPECT_EQ(core.waitForExit(10), 0);
    // A core started by hand shows the lines its log could not take, and nothing about the log itself.
    EXPECT_EQ(core.standardError().find("symbolic link"), std::string::npos) << core.standardError();

    for (const QString& target : {hostTarget, coreTarget}) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_EQ(readAll(target), "kept\n");
        EXPECT_EQ(modeOf(target), 0644u);
    }
}

TEST(FileFault, ALogThatOthersCouldReadIsMadePrivateAndSaysSoInItself) {
    HostBundle bundle;
    bundle.useRealCompanions();
    QDir().mkpath(QFileInfo(bundle.logPath()).path());
    for (const QString& log : {bundle.logPath(), bundle.coreLogPath()}) {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier line\n");
        file.close();
        ::chmod(log.toUtf8().constData(), 0644);
    }
    EXPECT_EQ(runHostOnce(bundle), "");
    for (const QString& log : {bundle.logPath(), bundle.coreLogPath()}) {
        SCOPED_TRACE(log.toStdString());
        EXPECT_EQ(modeOf(log), 0600u);
        const QString text = QString::fromStdString(readAll(log));
        EXPECT_TRUE(text.startsWith("an earlier line\n"));
        EXPECT_EQ(text.count(log + " could be read by other accounts; it is private again"), 1)
            << text.toStdString();
    }
}

TEST(FileFault, AMissingOrUnnamedLogFolderTakesNothingAndNothingIsSaid) {
    for (const char* log : {"/missing/host.log", ""}) {
        SCOPED_TRACE(log);
        HostBundle bundle;
        const long port = freeLoopbackPort();
        const QString logPath = *log ? bundle.root() + log : QString();
        bundle.writeRunner(
            QStringLiteral("if [ \"$PELMORA_RUNNER_MODE\" = core ]; then\n%1\nfi\n"
                           "printf 'host=127.0.0.1\\nport=%2\\nversion=%3\\ndata=%4\\nlog=%5\\n"
                           "core_log=%4/core.log\\n'")
                .arg(fakeCoreCommand(port, "--write-key"), QString::number(port),
                     QStringLiteral(PELMORA_FAKE_VERSION), bundle.root() + "/data", logPath));
        HostProcess host(bundle);
        ASSERT_TRUE(waitUntil([&] { return !host.standardOutput().empty(); }, 20)) << host.standardError();
        host.signal(SIGTERM);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 0);
        EXPECT_EQ(host.standardError(), "");
        EXPECT_FALSE(QFileInfo::exists(bundle.root() + "/missing"));
    }
}

TEST(FileFault, ALogPastItsSizeIsRenamedAndANewOneBegun) {
    HostBundle bundle;
    bundle.useRealCompanions();
    QDir().mkpath(QFileInfo(bundle.logPath()).path());
    // A line short of 1 MiB.
    const std::string earlier = std::string(1024 * 1024 - 20, 'x') + "\n";
    {
        QFile file(bundle.coreLogPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier.data(), static_cast<qint64>(earlier.size()));
        file.close();
        ::chmod(bundle.coreLogPath().toUtf8().constData(), 0600);
    }
    CoreProcess core(bundle, freeLoopbackPort());
    ASSERT_TRUE(core.waitUntilListening(10));
    core.signal(SIGTERM);
    EXPECT_EQ(core.waitForExit(10), 0);
    EXPECT_EQ(readAll(bundle.coreLogPath() + ".1"), earlier);
    EXPECT_EQ(modeOf(bundle.coreLogPath() + ".1"), 0600u);
    const QString now = core.logText();
    EXPECT_TRUE(now.contains("listening on")) << now.toStdString();
    EXPECT_LT(now.size(), 4096);
    EXPECT_EQ(modeOf(bundle.coreLogPath()), 0600u);
}

// How a folder of the runner's is found before the host starts.
enum class Found { openToOthers, openToEveryone, aLinkToAPrivateFolder, anotherAccounts };

struct FolderCase {
    const char* name;
    Found found;
    bool refused;
};

void putFolder(const QString& path, Found found, const QString& elsewhere) {
    QDir().mkpath(QFileInfo(path).path());
    switch (found) {
        case Found::openToOthers:
        case Found::anotherAccounts:
            QDir().mkpath(path);
            ::chmod(path.toUtf8().constData(), 0755);
            if (found == Found::anotherAccounts) ::chown(path.toUtf8().constData(), 65534, 65534);
            break;
        case Found::openToEveryone:
            QDir().mkpath(path);
            ::chmod(path.toUtf8().constData(), 0777);
            break;
        case Found::aLinkToAPrivateFolder:
            QDir().mkpath(elsewhere);
            ::chmod(elsewhere.toUtf8().constData(), 0755);
            QFile::link(elsewhere, path);
            break;
    }
}

std::string refusal(const QString& folder, const QString& reason) {
    return ("Pelmora: Pelmora cannot use its folders.\nThe folder " + folder + " must be yours alone, but " +
            reason + ". Move it aside, then open Pelmora again.\n\nフォルダ " + folder +
            " はあなた専用でなければなりません（" + reason +
            "）。別の場所に移してから、もう一度 Pelmora を開いてください。\n\nDetails:\n")
        .toStdString();
}

void runFolderCases(const std::vector<FolderCase>& cases) {
    for (const bool logFolder : {false, true}) {
        for (const FolderCase& c : cases) {
            SCOPED_TRACE(std::string(logFolder ? "log folder " : "data folder ") + c.name);
            HostBundle bundle;
            bundle.useRealCompanions();
            const QString folder =
                QFileInfo(logFolder ? bundle.logPath() : bundle.home() + "/.local/share/pelmora/x").path();
            const QString elsewhere = bundle.root() + "/elsewhere";
            putFolder(folder, c.found, elsewhere);
            const long port = freeLoopbackPort();
            HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(port)});
            if (!c.refused) {
                ASSERT_TRUE(waitUntil([&] { return !host.standardOutput().empty(); }, 20))
                    << host.standardError();
                EXPECT_EQ(modeOf(folder), 0700u) << "made private";
                continue;
            }
            ASSERT_TRUE(host.waitForExit(20));
            EXPECT_EQ(host.exitStatus(), 77);
            const QString reason = c.found == Found::aLinkToAPrivateFolder
                                       ? folder + " is a symbolic link"
                                       : folder + " belongs to another account";
            const std::string error = host.standardError();
            EXPECT_EQ(error.substr(0, error.find("Details:\n") + 9), refusal(folder, reason));
            EXPECT_EQ(modeOf(c.found == Found::aLinkToAPrivateFolder ? elsewhere : folder), 0755u)
                << "nothing was changed through the link or in another account's folder";
            EXPECT_FALSE(acceptsConnections(port)) << "no core was started";
        }
    }
}

TEST(FileFault, TheRunnerMakesItsOwnFoldersPrivateAndRefusesALinkedOne) {
    runFolderCases({{"open to group and others", Found::openToOthers, false},
                    {"open to everyone", Found::openToEveryone, false},
                    {"a link to a folder of the account's", Found::aLinkToAPrivateFolder, true}});
}

TEST(FileFaultAsRoot, TheRunnerRefusesAFolderOfAnotherAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another account needs root";
    runFolderCases({{"another account's", Found::anotherAccounts, true}});
}

}  // namespace
