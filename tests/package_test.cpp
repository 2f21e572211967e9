// The Debian package as a user gets it: made by CPack from this build and unpacked into a scratch root.
// Its pelmora command run headless and with a display through the installed runner and core, its manual
// page, AppStream metadata and user unit checked with the tools that read them, and lintian's verdict.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <map>

#include "support/fake_browser.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/run_tool.h"

namespace {

const QString kInstalledBundle = "/usr/lib/pelmora/Pelmora.app";
const QString kInstalledHost = kInstalledBundle + "/Contents/MacOS/pelmora-host";

// Each test makes the package afresh from this build, in a scratch folder of its own.
class Package : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        const QString build = QFileInfo(QStringLiteral(PELMORA_BUILD_BUNDLE)).path();
        // cpack installs through the build folder's own files: the tests that run at once take turns.
        const int lock =
            ::open((build + "/package-tests.lock").toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        const ToolRun cpack = runTool("cpack", {"--config", (build + "/CPackConfig.cmake").toStdString(),
                                                "-B", scratch_.filePath("packages").toStdString()});
        ::close(lock);
        ASSERT_EQ(cpack.status, 0) << cpack.output << cpack.error;
        const QStringList packages = QDir(scratch_.filePath("packages")).entryList({"pelmora_*.deb"});
        ASSERT_EQ(packages.size(), 1);
        package_ = scratch_.filePath("packages/" + packages.first()).toStdString();
        root_ = scratch_.filePath("root");
        const ToolRun unpack = runTool("dpkg-deb", {"-x", package_, root_.toStdString()});
        ASSERT_EQ(unpack.status, 0) << unpack.error;
    }

    QTemporaryDir scratch_;
    std::string package_;
    QString root_;
};

// The keys of one section of a unit file, each with its last value.
std::map<std::string, std::string> unitSection(const std::string& unit, const std::string& section) {
    std::map<std::string, std::string> keys;
    bool inSection = false;
    for (const QString& line : QString::fromStdString(unit).split('\n')) {
        if (line.startsWith('[')) {
            inSection = line == QString::fromStdString("[" + section + "]");
        } else if (inSection && !line.startsWith('#') && line.contains('=')) {
            keys[line.section('=', 0, 0).trimmed().toStdString()] =
                line.section('=', 1).trimmed().toStdString();
        }
    }
    return keys;
}

// A systemd time span in microseconds, as systemd reads it (its unit is "us" where the locale has no μ);
// -1 when it cannot.
long long timeSpan(const std::string& value) {
    const ToolRun span = runTool("systemd-analyze", {"timespan", value});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^ *(?:us|μs): (\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromStdString(span.output));
    return span.status == 0 && match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

TEST_F(Package, InstallsAHostThatRunsFromItsCommand) {
    // What dpkg-shlibdeps found the programs to link, not a list kept by hand.
    const ToolRun depends = runTool("dpkg-deb", {"--field", package_, "Depends"});
    for (const char* library : {"libc6", "libqt6widgets6", "libqt6dbus6", "libsodium23"}) {
        EXPECT_NE(depends.output.find(library), std::string::npos) << library << " in " << depends.output;
    }
    // The loopback client is Beast's, compiled in, and the single-instance hand-off plain sockets: no
    // HTTP library of the system is loaded, nor Qt Network with its Kerberos and proxy libraries.
    for (const char* library : {"libcurl", "libqt6network6"})
        EXPECT_EQ(depends.output.find(library), std::string::npos) << library << " in " << depends.output;

    for (const char* program : {"MacOS/pelmora-host", "MacOS/pelmora", "MacOS/pelmo", "MacOS/pelmora-core",
                                "Frameworks/libpelmora-base.so", "PlugIns/pelmora-desktop.so"}) {
        const QFileInfo installed(root_ + kInstalledBundle + "/Contents/" + program);
        EXPECT_TRUE(installed.isFile()) << program;
        EXPECT_NE(runTool("file", {installed.filePath().toStdString()}).output.find(", stripped"),
                  std::string::npos)
            << program;
    }
    EXPECT_EQ(QFileInfo(root_ + "/usr/bin/pelmora").symLinkTarget(), root_ + kInstalledHost);
    EXPECT_NE(readAll(root_ + "/usr/share/applications/pelmora.desktop")
                  .find("\nExec=" + kInstalledHost.toStdString() + "\n"),
              std::string::npos);
    for (const char* file : {"/usr/share/icons/hicolor/scalable/apps/pelmora.svg",
                             "/usr/share/doc/pelmora/copyright", "/usr/share/doc/pelmora/changelog.gz"}) {
        EXPECT_TRUE(QFileInfo::exists(root_ + file)) << file;
    }

    // The command finds the installed bundle through its link and starts the installed core; with a
    // display (Qt's offscreen one) the host also loads the installed desktop module and opens the browser.
    const QString installedBundle = QFileInfo(root_ + kInstalledBundle).canonicalFilePath();
    for (const bool interactive : {false, true}) {
        SCOPED_TRACE(interactive ? "interactive" : "headless");
        // This bundle gives a home and the real runner's log paths; the host comes from the package.
        HostBundle bundle;
        bundle.useRealCompanions();
        const long port = freeLoopbackPort();
        const QStringList environment = (interactive ? interactiveEnvironment(bundle) : QStringList()) +
                                        QStringList{"PELMORA_PORT=" + QString::number(port)};
        HostProcess host(bundle, environment, root_ + "/usr/bin/pelmora");
        ASSERT_TRUE(host.waitForLog("opening ", 20)) << host.standardError();
        EXPECT_TRUE(bundle.logMessages().first().startsWith("prepared " + installedBundle + " "))
            << bundle.logMessages().first().toStdString();
        const QStringList corePids = ownedCorePids(bundle);
        ASSERT_EQ(corePids.size(), 1);
        const std::string core = "/proc/" + corePids.first().toStdString();
        EXPECT_EQ(readAll(QString::fromStdString(core + "/comm")), "pelmora-core\n");
        EXPECT_EQ(readAll(QString::fromStdString(core + "/cmdline")).rfind(installedBundle.toStdString(), 0),
                  0u)
            << readAll(QString::fromStdString(core + "/cmdline"));
        if (interactive) {
            EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 10))
                << host.standardError();
        }
        host.signal(SIGTERM);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 0) << host.standardError();
        EXPECT_NE(::kill(corePids.first().toInt(), 0), 0) << "the core is gone with the host";
        EXPECT_EQ(bundle.logMessages().mid(bundle.logMessages().size() - 2),
                  QStringList({"Pelmora Core stopped", "quit"}));
    }
}

// The user unit for servers runs the installed host headless, and systemd finds nothing to say of it
// (checked in a copy whose program is where the scratch root holds it). A start that keeps failing is
// given up: restarts alone reach the start limit, and what no restart mends is not retried at all.
TEST_F(Package, InstallsAUserUnitThatGivesUpAStartThatKeepsFailing) {
    const std::string unit = readAll(root_ + "/usr/lib/systemd/user/pelmora.service");
    EXPECT_NE(unit.find("\nExecStart=" + kInstalledHost.toStdString() + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nEnvironment=PELMORA_HEADLESS=1\n"), std::string::npos) << unit;
    const QString checked = scratch_.filePath("pelmora.service");
    QString checkedUnit = QString::fromStdString(unit);
    checkedUnit.replace("ExecStart=" + kInstalledHost, "ExecStart=" + root_ + kInstalledHost);
    QFile checkedFile(checked);
    ASSERT_TRUE(checkedFile.open(QIODevice::WriteOnly));
    checkedFile.write(checkedUnit.toUtf8());
    checkedFile.close();
    QDir().mkpath(scratch_.filePath("runtime"));
    const ToolRun verify = runTool("systemd-analyze", {"--user", "verify", checked.toStdString()},
                                   {"XDG_RUNTIME_DIR=" + scratch_.filePath("runtime")});
    EXPECT_EQ(verify.status, 0) << verify.output << verify.error;
    EXPECT_EQ(verify.output + verify.error, "");

    // systemd reads the start limit in [Unit] only.
    const std::map<std::string, std::string> unitKeys = unitSection(unit, "Unit");
    const std::map<std::string, std::string> service = unitSection(unit, "Service");
    ASSERT_TRUE(unitKeys.contains("StartLimitBurst") && unitKeys.contains("StartLimitIntervalSec")) << unit;
    ASSERT_TRUE(service.contains("RestartSec")) << unit;
    EXPECT_EQ(service.at("Restart"), "on-failure");
    const long long burst = std::stoll(unitKeys.at("StartLimitBurst"));
    const long long interval = timeSpan(unitKeys.at("StartLimitIntervalSec"));
    const long long restartDelay = timeSpan(service.at("RestartSec"));
    ASSERT_GT(restartDelay, 0);
    EXPECT_GT(burst, 1);
    EXPECT_LT(burst * restartDelay, interval) << "restarts never come often enough to reach the start limit";
    // Folders that are not the user's alone, unusable settings and a runner that does not know the host's
    // request stay so; a port that another program holds, a slow start and a crash may not.
    const QStringList preventedList =
        QString::fromStdString(service.at("RestartPreventExitStatus")).split(' ');
    const QSet<QString> prevented(preventedList.begin(), preventedList.end());
    for (const char* status : {"64", "77", "78"}) EXPECT_TRUE(prevented.contains(status)) << status;
    for (const char* status : {"69", "70", "71", "127"}) EXPECT_FALSE(prevented.contains(status)) << status;
}

// The manual page names every option and environment variable that the installed command's --help does.
TEST_F(Package, InstallsAManualPageOfEveryOptionAndVariableOfTheHelp) {
    const QString page = root_ + "/usr/share/man/man1/pelmora.1.gz";
    ASSERT_TRUE(QFileInfo(page).isFile());
    const ToolRun source = runTool("gzip", {"--decompress", "--stdout", page.toStdString()});
    ASSERT_EQ(source.status, 0) << source.error;
    // In roff a hyphen that must stay one is written \-.
    const QString text = QString::fromStdString(source.output).replace("\\-", "-");
    EXPECT_TRUE(text.startsWith(".TH PELMORA 1 ")) << source.output.substr(0, 80);
    EXPECT_TRUE(text.contains("\"Pelmora " PELMORA_VERSION "\"")) << source.output.substr(0, 80);

    const ToolRun help = runTool((root_ + "/usr/bin/pelmora").toStdString(), {"--help"});
    ASSERT_EQ(help.status, 0) << help.error;
    QStringList named;
    const QString helpText = QString::fromStdString(help.output);
    for (const QString& pattern :
         {QStringLiteral("--[a-z][a-z-]+"), QStringLiteral("\\b[A-Z]+(?:_[A-Z]+)+\\b")}) {
        QRegularExpressionMatchIterator matches = QRegularExpression(pattern).globalMatch(helpText);
        while (matches.hasNext()) named << matches.next().captured();
    }
    named.removeDuplicates();
    EXPECT_TRUE(named.contains("--sign-in-link") && named.contains("PELMORA_PORT")) << help.output;
    for (const QString& name : named) EXPECT_TRUE(text.contains(name)) << name.toStdString();
}

// Software centres find Pelmora by its AppStream id, in a file named after it, whose launchable is the
// launcher entry in the package: appstreamcli checks the metadata and that the entry is there.
TEST_F(Package, InstallsAppStreamMetadataOfTheLauncherEntry) {
    EXPECT_EQ(QDir(root_ + "/usr/share/metainfo").entryList(QDir::Files),
              QStringList{"com.pelmora.Pelmora.metainfo.xml"});
    const std::string metadata = readAll(root_ + "/usr/share/metainfo/com.pelmora.Pelmora.metainfo.xml");
    EXPECT_NE(metadata.find("<id>com.pelmora.Pelmora</id>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("<release version=\"" PELMORA_VERSION "\""), std::string::npos) << metadata;
    const ToolRun validation = runTool("appstreamcli", {"validate-tree", "--no-net", root_.toStdString()});
    EXPECT_EQ(validation.status, 0) << validation.output << validation.error;
    EXPECT_NE(validation.output.find("com.pelmora.Pelmora.metainfo.xml"), std::string::npos)
        << validation.output;
}

TEST_F(Package, LintianFindsNoErrorAndNoWarning) {
    const ToolRun verdict = runTool("lintian", {package_});
    EXPECT_EQ(verdict.status, 0) << verdict.output << verdict.error;
    EXPECT_FALSE(QString::fromStdString(verdict.output)
                     .contains(QRegularExpression("^[EW]: ", QRegularExpression::MultilineOption)))
        << verdict.output;
}

}  // namespace
