// The Debian package as a user gets it: made by CPack from this build, unpacked into a scratch root, its
// pelmora command run headless through the installed runner and core, and lintian's verdict on it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <future>

#include "support/fake_browser.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/run_tool.h"

namespace {

const QString kInstalledBundle = "/usr/lib/pelmora/Pelmora.app";

TEST(Package, InstallsAHostThatRunsFromItsCommandAndLintianFindsNoError) {
    const QTemporaryDir scratch;
    const QString build = QFileInfo(QStringLiteral(PELMORA_BUILD_BUNDLE)).path();
    const ToolRun cpack = runTool("cpack", {"--config", (build + "/CPackConfig.cmake").toStdString(), "-B",
                                            scratch.filePath("packages").toStdString()});
    ASSERT_EQ(cpack.status, 0) << cpack.output << cpack.error;
    const QStringList packages = QDir(scratch.filePath("packages")).entryList({"pelmora_*.deb"});
    ASSERT_EQ(packages.size(), 1);
    const std::string package = scratch.filePath("packages/" + packages.first()).toStdString();
    // lintian takes as long as all the rest: it looks at the package meanwhile.
    std::future<ToolRun> lintian =
        std::async(std::launch::async, [package] { return runTool("lintian", {package}); });

    // What dpkg-shlibdeps found the programs to link, not a list kept by hand.
    const ToolRun depends = runTool("dpkg-deb", {"--field", package, "Depends"});
    for (const char* library : {"libc6", "libqt6widgets6", "libqt6network6", "libcurl4", "libsodium23"}) {
        EXPECT_NE(depends.output.find(library), std::string::npos) << library << " in " << depends.output;
    }

    const QString root = scratch.filePath("root");
    const ToolRun unpack = runTool("dpkg-deb", {"-x", package, root.toStdString()});
    ASSERT_EQ(unpack.status, 0) << unpack.error;
    for (const char* program : {"MacOS/pelmora-host", "MacOS/pelmora", "MacOS/pelmo", "MacOS/pelmora-core",
                                "PlugIns/pelmora-desktop.so"}) {
        const QFileInfo installed(root + kInstalledBundle + "/Contents/" + program);
        EXPECT_TRUE(installed.isFile()) << program;
        EXPECT_NE(runTool("file", {installed.filePath().toStdString()}).output.find(", stripped"),
                  std::string::npos)
            << program;
    }
    const QString installedHost = kInstalledBundle + "/Contents/MacOS/pelmora-host";
    EXPECT_EQ(QFileInfo(root + "/usr/bin/pelmora").symLinkTarget(), root + installedHost);
    EXPECT_NE(readAll(root + "/usr/share/applications/pelmora.desktop")
                  .find("\nExec=" + installedHost.toStdString() + "\n"),
              std::string::npos);
    // The user unit for servers runs the installed host headless, and systemd finds nothing to say of it
    // (checked in a copy whose program is where the scratch root holds it).
    const std::string unit = readAll(root + "/usr/lib/systemd/user/pelmora.service");
    EXPECT_NE(unit.find("\nExecStart=" + installedHost.toStdString() + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nEnvironment=PELMORA_HEADLESS=1\n"), std::string::npos) << unit;
    const QString checked = scratch.filePath("pelmora.service");
    QString checkedUnit = QString::fromStdString(unit);
    checkedUnit.replace("ExecStart=" + installedHost, "ExecStart=" + root + installedHost);
    QFile checkedFile(checked);
    ASSERT_TRUE(checkedFile.open(QIODevice::WriteOnly));
    checkedFile.write(checkedUnit.toUtf8());
    checkedFile.close();
    QDir().mkpath(scratch.filePath("runtime"));
    const ToolRun verify = runTool("env", {"XDG_RUNTIME_DIR=" + scratch.filePath("runtime").toStdString(),
                                           "systemd-analyze", "--user", "verify", checked.toStdString()});
    EXPECT_EQ(verify.status, 0) << verify.output << verify.error;
    EXPECT_EQ(verify.output + verify.error, "");
    for (const char* file : {"/usr/share/icons/hicolor/scalable/apps/pelmora.svg",
                             "/usr/share/doc/pelmora/copyright", "/usr/share/doc/pelmora/changelog.gz"}) {
        EXPECT_TRUE(QFileInfo::exists(root + file)) << file;
    }

    // The command finds the installed bundle through its link and starts the installed core; with a
    // display (Qt's offscreen one) the host also loads the installed desktop module and opens the browser.
    const QString installedBundle = QFileInfo(root + kInstalledBundle).canonicalFilePath();
    for (const bool interactive : {false, true}) {
        SCOPED_TRACE(interactive ? "interactive" : "headless");
        // This bundle gives a home and the real runner's log paths; the host comes from the package.
        HostBundle bundle;
        bundle.useRealCompanions();
        const long port = freeLoopbackPort();
        const QStringList environment = (interactive ? interactiveEnvironment(bundle) : QStringList()) +
                                        QStringList{"PELMORA_PORT=" + QString::number(port)};
        HostProcess host(bundle, environment, root + "/usr/bin/pelmora");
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

    const ToolRun verdict = lintian.get();
    EXPECT_EQ(verdict.status, 0) << verdict.output << verdict.error;
    EXPECT_FALSE(QString::fromStdString(verdict.output)
                     .contains(QRegularExpression("^E: ", QRegularExpression::MultilineOption)))
        << verdict.output;
}

}  // namespace
