// Reopening the interactive host by launching it again, with the browser replaced by a script that
// keeps each redirect page it is handed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <optional>

#include "support/host_bundle.h"

namespace {

// The environment of an interactive host on Qt's offscreen platform, with a browser stand-in.
QStringList interactiveEnvironment(const HostBundle& bundle) {
    QDir().mkpath(bundle.root() + "/bin");
    QDir().mkpath(bundle.root() + "/run");
    QDir().mkpath(bundle.root() + "/pages");
    // Keeps a copy of every page it is handed, numbered, and the mode of the last one.
    writeScript(bundle.root() + "/bin/xdg-open",
                QStringLiteral("#!/bin/sh\n"
                               "page=$(printf '%s' \"$1\" | sed 's|^file://||; s|%20| |g')\n"
                               "n=$(ls '%1/pages' | wc -l)\n"
                               "stat -c %a \"$page\" > '%1/page-mode'\n"
                               "cp \"$page\" '%1/pages/page-'$n.html\n")
                    .arg(bundle.root())
                    .toUtf8());
    ::chmod((bundle.root() + "/run").toUtf8().constData(), 0700);
    return {"PELMORA_HEADLESS", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + bundle.root() + "/run",
            "PATH=" + bundle.root() + "/bin:" + qEnvironmentVariable("PATH")};
}

QStringList pagesOpened(const HostBundle& bundle) {
    QStringList pages;
    for (int n = 0; QFile::exists(bundle.root() + "/pages/page-" + QString::number(n) + ".html"); ++n) {
        QFile page(bundle.root() + "/pages/page-" + QString::number(n) + ".html");
        page.open(QIODevice::ReadOnly);
        pages << QString::fromUtf8(page.readAll());
    }
    return pages;
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (condition()) return true;
        QThread::msleep(50);
    }
    return condition();
}

TEST(Reopen, SecondLaunchOpensTheControlCenterAgainWithAFreshCode) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    FakeCore core(bundle, port, {"--write-key"});
    ASSERT_TRUE(core.listening());
    bundle.writeSettingsRunner(port);
    const QStringList environment = interactiveEnvironment(bundle);
    HostProcess first(bundle, environment);
    ASSERT_TRUE(waitFor([&] { return pagesOpened(bundle).size() == 1; }, 20));

    HostProcess second(bundle, environment);
    ASSERT_TRUE(second.waitForExit(10));
    EXPECT_EQ(second.exitStatus(), 0);
    ASSERT_TRUE(waitFor([&] { return pagesOpened(bundle).size() == 2; }, 10));

    const QRegularExpression redirect(
        QStringLiteral("location\\.replace\\(\"http://127\\.0\\.0\\.1:%1%2#pelmora-code=([0-9a-f]{64})\"\\)")
            .arg(QString::number(port), QRegularExpression::escape(expectedPagePath())));
    const QStringList pages = pagesOpened(bundle);
    const QString firstCode = redirect.match(pages[0]).captured(1);
    const QString secondCode = redirect.match(pages[1]).captured(1);
    ASSERT_FALSE(firstCode.isEmpty()) << pages[0].toStdString();
    ASSERT_FALSE(secondCode.isEmpty()) << pages[1].toStdString();
    EXPECT_NE(firstCode, secondCode);
    QFile mode(bundle.root() + "/page-mode");
    ASSERT_TRUE(mode.open(QIODevice::ReadOnly));
    EXPECT_EQ(mode.readAll().trimmed(), "600") << "the page with the code is private";

    const QStringList messages = bundle.logMessages();
    EXPECT_EQ(messages.filter(QRegularExpression("^opening ")).size(), 2);
    EXPECT_TRUE(messages.contains("reopen"));
    EXPECT_FALSE(bundle.readLog().contains(firstCode) || bundle.readLog().contains(secondCode));
}

TEST(Reopen, AfterTheCoreDiedTheHostStartsAgain) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
    const QStringList environment = interactiveEnvironment(bundle);
    std::optional<FakeCore> external;
    external.emplace(bundle, port, QStringList{"--write-key"});
    ASSERT_TRUE(external->listening());
    HostProcess first(bundle, environment);
    ASSERT_TRUE(waitFor([&] { return pagesOpened(bundle).size() == 1; }, 20));
    // The external core dies (nothing watches it); the next reopen finds the port empty.
    external.reset();
    HostProcess second(bundle, environment);
    ASSERT_TRUE(second.waitForExit(10));
    ASSERT_TRUE(waitFor([&] { return pagesOpened(bundle).size() == 2; }, 20));
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("host: Pelmora Core no longer answers; starting again\n"));
    EXPECT_TRUE(log.contains("host: state=CHECKING ownership=owned\n"));
}

}  // namespace
