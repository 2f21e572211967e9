// The redirect pages that hand the browser its session codes: one per opening, handed to the desktop's
// web browser by its file URL alone, and living no longer than the host: every ordinary end removes
// them, and the next start removes those that an abrupt end left behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/fake_browser.h"
#include "support/fake_core_scene.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/scoped_home.h"

namespace {

const QRegularExpression kPageName("^open-control-center-[0-9a-f]{16}\\.html$");
const QRegularExpression kCode("#pelmora-code=([0-9a-f]{64})\"");
const QRegularExpression kWholePage(
    "^<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
    "<title>Pelmora</title><script>location\\.replace\\(\"http://[^\"]+#pelmora-code=[0-9a-f]{64}\"\\);"
    "</script></head><body></body></html>\n$");

// What the session folder holds besides the core's key file.
QStringList otherEntries(const HostBundle& bundle, long port) {
    // Hidden and system entries are listed too, so a temporary file with a dotted name counts as a
    // leftover. A folder that does not exist gives an empty list.
    QStringList entries =
        QDir(sessionFolderIn(bundle.home()))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QFileInfo(sessionKeyFileIn(bundle.home(), port)).fileName());
    return entries;
}

// The parent process of pid, from /proc; 0 once it has ended.
pid_t parentOf(pid_t pid) {
    const QStringList fields = QString::fromUtf8(readAll("/proc/" + QString::number(pid) + "/stat"))
                                   .section(')', -1)
                                   .split(' ', Qt::SkipEmptyParts);
    return fields.size() > 1 ? fields[1].toInt() : 0;
}

TEST(RedirectPage, QuitRemovesThemWhetherTheCoreIsOwnedOrNot) {
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "owned core" : "external core");
        HostBundle bundle;
        const long port = freeLoopbackPort();
        std::optional<FakeCore> external;
        if (owned) {
            bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
        } else {
            external.emplace(bundle, port, QStringList{"--write-key"});
            ASSERT_TRUE(external->listening());
            bundle.writeSettingsRunner(port);
        }
        const QStringList environment = interactiveEnvironment(bundle);
        HostProcess host(bundle, environment);
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 20));
        HostProcess again(bundle, environment);
        ASSERT_TRUE(again.waitForExit(10));
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 2; }, 20));
        const QStringList entries = otherEntries(bundle, port);
        ASSERT_EQ(entries.size(), 2) << entries.join(' ').toStdString();
        for (const QString& entry : entries)
            EXPECT_TRUE(kPageName.match(entry).hasMatch()) << entry.toStdString();

        host.signal(SIGTERM);
        ASSERT_TRUE(host.waitForExit(20));
        EXPECT_EQ(host.exitStatus(), 0);
        EXPECT_EQ(otherEntries(bundle, port), QStringList{}) << "no page and no half-written one";
    }
}

TEST(RedirectPage, TheNextStartRemovesThoseThatAKilledHostLeft) {
    FakeCoreScene scene;
    ASSERT_TRUE(scene.core.listening());
    {
        HostProcess killed(scene.bundle, scene.environment);
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == 1; }, 20));
        killed.signal(SIGKILL);
        ASSERT_TRUE(killed.waitForExit(10));
    }
    ASSERT_EQ(redirectPagesIn(scene.bundle.home()).size(), 1) << "nothing ran after the SIGKILL";
    // An older host's page of the one fixed name, a copy that a killed write left, and a file of
    // someone else's that merely sits in the folder.
    const QString folder = sessionFolderIn(scene.bundle.home());
    writeScript(folder + "/open-control-center.html", "old\n");
    writeScript(folder + "/.open-control-center-0123456789abcdef.html.fedcba9876543210", "half\n");
    writeScript(folder + "/notes.txt", "kept\n");

    // The next host opens no page of its own: its core does not start, so it stays in ERROR.
    const long otherPort = freeLoopbackPort();
    scene.bundle.writeSettingsRunner(otherPort, "exit 1");
    HostProcess next(scene.bundle, scene.environment);
    ASSERT_TRUE(next.waitForLog("error 70: ", 20));
    EXPECT_EQ(otherEntries(scene.bundle, scene.port), QStringList{"notes.txt"});
    EXPECT_EQ(pagesOpened(scene.bundle).size(), 1);
}

TEST(RedirectPage, LaunchesAtOnceEachGetAPageAndACodeOfTheirOwn) {
    FakeCoreScene scene;
    ASSERT_TRUE(scene.core.listening());
    HostProcess host(scene.bundle, scene.environment);
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == 1; }, 20));

    constexpr int kLaunches = 4;
    std::vector<std::unique_ptr<HostProcess>> launches;
    launches.reserve(kLaunches);
    for (int i = 0; i < kLaunches; ++i)
        launches.push_back(std::make_unique<HostProcess>(scene.bundle, scene.environment));
    for (const auto& launch : launches) {
        ASSERT_TRUE(launch->waitForExit(20));
        EXPECT_EQ(launch->exitStatus(), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == kLaunches + 1; }, 30));

    const QStringList pages = pagesOpened(scene.bundle);
    QSet<QString> codes;
    for (const QString& page : pages) {
        EXPECT_TRUE(kWholePage.match(page).hasMatch()) << page.toStdString();
        codes.insert(kCode.match(page).captured(1));
    }
    EXPECT_EQ(codes.size(), kLaunches + 1) << "each opening its own code";
    QSet<QString> handed;
    for (const QStringList& arguments : argumentsOpened(scene.bundle)) {
        ASSERT_EQ(arguments.size(), 2);
        handed.insert(arguments[1]);
    }
    EXPECT_EQ(handed.size(), kLaunches + 1) << "each opening its own page";
    // Nothing wrote over a page that its browser had yet to read.
    const QStringList left = redirectPagesIn(scene.bundle.home());
    ASSERT_EQ(left.size(), kLaunches + 1);
    QSet<QString> leftCodes;
    for (const QString& page : left)
        leftCodes.insert(kCode.match(QString::fromUtf8(readAll(page))).captured(1));
    EXPECT_EQ(leftCodes, codes);
}

// The desktop's handler of http addresses gets the page's file URL, and only that, however its entry
// writes its Exec line; the handler of HTML files is not asked. An entry that breaks the Exec rules is
// passed over for xdg-open.
TEST(RedirectPage, TheWebBrowserOfTheDesktopOpensItNotTheHandlerOfHtmlFiles) {
    struct Case {
        const char* name;
        QString exec;        // %1: the stand-in browser
        QStringList before;  // the arguments before the URL, the program's name first
    };
    const std::vector<Case> cases = {
        {"a plain %u", "%1 %u", {"web-browser"}},
        {"a quoted program, an option and %U", "\"%1\" --new-window %U", {"web-browser", "--new-window"}},
        {"a doubled percent and an empty icon", "%1 --label=100%% %i %U", {"web-browser", "--label=100%"}},
        {"an unquoted dollar", "%1 $HOME %u", {"xdg-open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCoreScene scene;
        ASSERT_TRUE(scene.core.listening());
        writeScript(
            scene.bundle.root() + "/bin/html-viewer",
            ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + scene.bundle.root() + "/html-viewer-ran'\n").toUtf8());
        registerDesktopEntry(scene.bundle, "pelmora-test-files.desktop", "text/html",
                             scene.bundle.root() + "/bin/html-viewer %f");
        registerDesktopEntry(scene.bundle, "pelmora-test-browser.desktop", "x-scheme-handler/http",
                             c.exec.arg(browserStandIn(scene.bundle)));

        HostProcess host(scene.bundle, scene.environment);
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == 1; }, 20))
            << scene.bundle.readLog().toStdString();
        const QStringList pages = redirectPagesIn(scene.bundle.home());
        ASSERT_EQ(pages.size(), 1);
        const QStringList expected =
            c.before + QStringList{QUrl::fromLocalFile(pages.first()).toString(QUrl::FullyEncoded)};
        EXPECT_EQ(argumentsOpened(scene.bundle), QList<QStringList>{expected});
        EXPECT_FALSE(QFile::exists(scene.bundle.root() + "/html-viewer-ran"));
        const QString code = kCode.match(pagesOpened(scene.bundle).first()).captured(1);
        ASSERT_EQ(code.size(), 64);
        EXPECT_FALSE(argumentsOpened(scene.bundle).first().join(' ').contains(code));
    }
}

// A failure that the opener tells at once is the host's to show.
TEST(RedirectPage, AnOpenerThatFailsAtOnceIsToldInTheLog) {
    struct Case {
        const char* name;
        const char* browser;  // the http handler's script, none for no handler at all
        const char* opener;   // xdg-open's script
        QString told;
    };
    const std::vector<Case> cases = {
        {"the web browser", "exit 4", "exit 0", "web-browser exited with status 4"},
        {"xdg-open where no web browser is named", nullptr, "exit 3", "xdg-open exited with status 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCoreScene scene;
        ASSERT_TRUE(scene.core.listening());
        writeScript(scene.bundle.root() + "/bin/xdg-open", QByteArray("#!/bin/sh\n") + c.opener + "\n");
        if (c.browser) {
            writeScript(browserStandIn(scene.bundle), QByteArray("#!/bin/sh\n") + c.browser + "\n");
        } else {
            QFile::remove(scene.bundle.home() + "/.config/mimeapps.list");
        }
        HostProcess host(scene.bundle, scene.environment);
        EXPECT_TRUE(host.waitForLog("could not open the browser: " + c.told, 20))
            << scene.bundle.readLog().toStdString();
    }
}

// An opener that is still running after its first moments has taken the page: how it ends later is the
// browser's business. It is never the host's child, and the host's quit leaves it running.
TEST(RedirectPage, AnOpenerIsJudgedByItsStartAndOutlivesTheHost) {
    FakeCoreScene scene;
    ASSERT_TRUE(scene.core.listening());
    const QString root = scene.bundle.root();
    // The first opening lingers until the test lets it end, then fails; a later one fails at once.
    writeScript(root + "/bin/lingering-browser", ("#!/bin/sh\n'" + browserStandIn(scene.bundle) +
                                                  "' \"$@\"\n"
                                                  "if [ -e '" +
                                                  root +
                                                  "/lingered' ]; then exit 6; fi\n"
                                                  "echo $$ $PPID > '" +
                                                  root +
                                                  "/opener.pid'\n"
                                                  "while [ ! -e '" +
                                                  root +
                                                  "/release' ]; do sleep 0.05; done\n"
                                                  "touch '" +
                                                  root + "/lingered'\nexit 5\n")
                                                     .toUtf8());
    registerDesktopEntry(scene.bundle, "pelmora-test-browser.desktop", "x-scheme-handler/http",
                         root + "/bin/lingering-browser %u");
    HostProcess host(scene.bundle, scene.environment);
    const auto lingeringOpener = [&]() -> std::pair<pid_t, pid_t> {
        if (!waitUntil([&] { return QFile::exists(root + "/opener.pid"); }, 20)) return {0, 0};
        const QStringList ids = QString::fromUtf8(readAll(root + "/opener.pid")).split(' ');
        return {ids.value(0).toInt(), ids.value(1).toInt()};
    };
    const std::pair<pid_t, pid_t> first = lingeringOpener();
    const pid_t opener = first.first;
    const pid_t relay = first.second;
    ASSERT_GT(opener, 0);
    // Its relay ends after a moment, and it is handed to the system, not to the host.
    ASSERT_TRUE(waitUntil([&] { return parentOf(opener) != relay; }, 20));
    EXPECT_NE(relay, host.pid());
    EXPECT_NE(parentOf(opener), host.pid());

    writeScript(root + "/release", "");
    ASSERT_TRUE(waitUntil([&] { return parentOf(opener) == 0; }, 20)) << "it ended with status 5";
    // A later opening, which fails at once, is the one failure told.
    HostProcess again(scene.bundle, scene.environment);
    ASSERT_TRUE(again.waitForExit(10));
    ASSERT_TRUE(host.waitForLog("could not open the browser: lingering-browser exited with status 6", 20));
    EXPECT_EQ(scene.bundle.logMessages().filter("could not open the browser: ").size(), 1)
        << scene.bundle.readLog().toStdString();

    // A browser that an opening started runs on after the host's quit.
    QFile::remove(root + "/release");
    QFile::remove(root + "/lingered");
    QFile::remove(root + "/opener.pid");
    HostProcess third(scene.bundle, scene.environment);
    ASSERT_TRUE(third.waitForExit(10));
    const pid_t lingering = lingeringOpener().first;
    ASSERT_GT(lingering, 0);
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_NE(parentOf(lingering), 0) << "the quit left it running";
    writeScript(root + "/release", "");
    EXPECT_TRUE(waitUntil([&] { return parentOf(lingering) == 0; }, 20));
}

}  // namespace
