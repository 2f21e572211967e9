// What pelmora says on a terminal: its own command line, a missing display, and the one line a
// headless host prints once it runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/no_display.h"
#include "support/core_process.h"
#include "support/fake_browser.h"
#include "support/fake_core_scene.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/own_network.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"

namespace {

// Neither a display nor headless mode: what an SSH session gives.
// The port that the runner reports when PELMORA_PORT names none.
constexpr long kDefaultPort = 47623;

// Only the names stand here, without values. A case that wants one of these variables set appends
// its own entry, such as DISPLAY=:4345, after this list.
const QStringList kNoDisplay = {"PELMORA_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// One host keeps running while each case starts another process from the same bundle. An argument
// that wrongly reached the running host would show as a second opened page or as "reopen" in its
// log. The launch at the end is the counter-check: it is meant to reach the host, and raises the
// count of pages from 1 to 2.
TEST(CommandLine, HelpVersionAndOtherArgumentsAnswerAtOnceAndTouchNoRunningHost) {
    FakeCoreScene scene;
    ASSERT_TRUE(scene.core.listening());
    HostProcess running(scene.bundle, scene.environment);
    // The first page has to be open before the cases start. If it came later, the count of pages
    // after the loop would not tell whose page it was.
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == 1; }, 20));

    struct Case {
        QStringList arguments;
        int status;
        QRegularExpression output;
        QRegularExpression error;
    };
    const QRegularExpression nothing("^$");
    const QRegularExpression noDisplay("^" + QRegularExpression::escape(kNoDisplayAnswer) + "$");
    // The pattern has no end anchor: only the first line of the help is fixed here, and the text
    // below it may change without touching this test.
    const QRegularExpression usage(
        "^Usage: pelmora \\[--help \\| --version \\| --sign-in-link \\| --set-up-write-access\\]\n");
    // The path may be anything without a # or a line end, so what is fixed is the origin, the port
    // and the fragment: 32 hex digits for the label below localhost and 64 for the code.
    const QRegularExpression link(
        QStringLiteral("^http://[0-9a-f]{32}\\.localhost:%1/[^#\n]*#pelmora-code=[0-9a-f]{64}\n$")
            .arg(scene.port));
    // Only one of the host's options, alone among them, is read. The system's and the session manager's
    // own arguments, typos and anything else are not: without an option the start goes on as without
    // them, here to the missing display.
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage, nothing},
        {{"--version"}, 0, QRegularExpression("^Pelmora " PELMORA_VERSION "\n$"), nothing},
        {{"-psn_0_4711", "--help"}, 0, usage, nothing},
        {{"--sign-in-link", "--nope"}, 0, link, nothing},
        {{"--nope"}, 69, nothing, noDisplay},
        {{"--"}, 69, nothing, noDisplay},
        {{"--help=me"}, 69, nothing, noDisplay},
        {{"--help", "--version"}, 69, nothing, noDisplay},
        {{"status"}, 69, nothing, noDisplay},
        {{"-psn_0_4711"}, 69, nothing, noDisplay},
        {{"-session", "10ab3f0c"}, 69, nothing, noDisplay},
        {{"-platform", "offscreen"}, 69, nothing, noDisplay},
    };
    // Options are counted by exact match: "-psn_0_4711 --help" holds one and answers with 0,
    // "--help --version" holds two and ends with 69, and "--help=me" holds none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // The bare names go behind the scene's environment, so that a start which no option ends
        // early stops at the missing display with 69 instead of reaching the running host.
        QStringList environment = scene.environment + kNoDisplay;
        HostProcess answer(scene.bundle, environment, scene.bundle.host(), c.arguments);
        ASSERT_TRUE(answer.waitForExit(10));
        EXPECT_EQ(answer.exitStatus(), c.status);
        EXPECT_TRUE(c.output.match(QString::fromStdString(answer.standardOutput())).hasMatch())
            << answer.standardOutput();
        EXPECT_TRUE(c.error.match(QString::fromStdString(answer.standardError())).hasMatch())
            << answer.standardError();
    }
    // Both checks have to stand before the launch below, which opens the second page on purpose.
    EXPECT_EQ(pagesOpened(scene.bundle).size(), 1) << "no browser opened";
    EXPECT_FALSE(scene.bundle.logMessages().contains("reopen")) << "the running host heard of none of them";

    // Nor does Qt read them: asked for a platform that cannot start here, the launch still reaches the
    // running host as any second launch does.
    HostProcess launch(scene.bundle, scene.environment, scene.bundle.host(),
                       {"-platform", "xcb", "-session", "10ab3f0c"});
    // The launch ends by itself with 0, but the page it asks for may be recorded later, so the
    // count is waited for and not read once.
    ASSERT_TRUE(launch.waitForExit(10));
    EXPECT_EQ(launch.exitStatus(), 0) << launch.standardError();
    EXPECT_TRUE(waitUntil([&] { return pagesOpened(scene.bundle).size() == 2; }, 10));
}

// The status of the page's sign-in with code at the core on port.
int redeemStatus(long port, const std::string& code) {
    // The code goes into the JSON without escaping. That holds for the callers here, which pass
    // hex digits captured from a link.
    const std::string body = R"({"code":")" + code + R"("})";
    // The page's routes refuse a request without an origin, so Origin names the same address and
    // port as Host. Content-Length is the body's size in bytes; without it the core would answer
    // 411 before looking at the code.
    const std::string answer = exchangeRaw(
        port, "POST /session/redeem HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    // "HTTP/1.1 " is 9 characters long, so the number is read from right behind it: "HTTP/1.1 401
    // Unauthorized" gives 401. Any other beginning, an empty answer included, gives 0, which
    // equals no status that a test expects.
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// A status of -1 with empty texts stands for a run that did not end within its 20 seconds.
struct LinkRun {
    int status;
    std::string output;
    std::string error;
};

// Asks for a link without a display and with the port named in PELMORA_PORT. A run that does not
// end is reported through the status and not by an assertion, so each caller's own check of the
// status covers it.
LinkRun signInLink(const HostBundle& bundle, long port) {
    HostProcess link(bundle, kNoDisplay + QStringList{"PELMORA_PORT=" + QString::number(port)}, bundle.host(),
                     {"--sign-in-link"});
    if (!link.waitForExit(20)) return {-1, {}, {}};
    return {link.exitStatus(), link.standardOutput(), link.standardError()};
}

TEST(CommandLine, ASignInLinkComesFromTheRunningCoreOnlyOnceItProvesItself) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    CoreProcess core(bundle, port);
    ASSERT_TRUE(core.waitUntilListening(10)) << core.logText().toStdString();
    // The port is filled in first and the path last. arg() replaces the lowest marker in the whole
    // text, so percent signs in the path could be taken for markers if another arg() came after
    // it.
    const QRegularExpression linkLine(
        QStringLiteral("^http://[0-9a-f]{32}\\.localhost:%1%2#pelmora-code=([0-9a-f]{64})\n$")
            .arg(port)
            .arg(QRegularExpression::escape(expectedPagePath())));
    QStringList codes;
    for (int run = 0; run < 2; ++run) {
        const LinkRun link = signInLink(bundle, port);
        ASSERT_EQ(link.status, 0) << link.error;
        EXPECT_EQ(link.error, "");
        const QRegularExpressionMatch match = linkLine.match(QString::fromStdString(link.output));
        ASSERT_TRUE(match.hasMatch()) << link.output;
        codes << match.captured(1);
    }
    EXPECT_NE(codes[0], codes[1]);
    // The same code is redeemed twice: the 200 shows that the link carries a code this core really
    // issued, the 401 that it is used up.
    EXPECT_EQ(redeemStatus(port, codes[0].toStdString()), 200);
    EXPECT_EQ(redeemStatus(port, codes[0].toStdString()), 401) << "a code signs in once";
    EXPECT_FALSE(QFile::exists(bundle.logPath())) << "a link is no start of Pelmora";
    EXPECT_TRUE(QDir(QFileInfo(sessionKeyFileIn(bundle.home(), port)).path())
                    .entryList({"*.html"}, QDir::Files)
                    .isEmpty())
        << "no browser page was written";
}

// Started on a port of its own from another shell, the core is found by its key file: the port need not
// be named again, whatever holds the default port. Run where the default port is the test's own.
TEST(CommandLine, ASignInLinkFindsTheCoreOnAPortOfItsOwnWhateverHoldsTheDefaultPort) {
    // Outside such a network the test runs itself again inside one and takes over that run's
    // status; the inner run skips this block and goes on to the body. Without the return, the
    // outer run would go on to put its strangers on the default port of the shared network.
    if (!inNetworkOfItsOwn()) {
        const OwnNetworkRun run = runCurrentTestInNetworkOfItsOwn();
        if (!run.possible) GTEST_SKIP() << run.why;
        EXPECT_EQ(run.status, 0) << run.output;
        return;
    }
    HostBundle bundle;
    const long port = freeLoopbackPort();
    // A free port may happen to be the default one. Then no stranger could listen there, and
    // finding the core would prove nothing.
    ASSERT_NE(port, kDefaultPort);
    CoreProcess core(bundle, port);
    ASSERT_TRUE(core.waitUntilListening(10)) << core.logText().toStdString();
    const QRegularExpression linkLine(
        QStringLiteral("^http://[0-9a-f]{32}\\.localhost:%1%2#pelmora-code=[0-9a-f]{64}\n$")
            .arg(port)
            .arg(QRegularExpression::escape(expectedPagePath())));
    const std::vector<std::pair<const char*, QStringList>> strangers = {
        {"nothing on the default port", {}},
        {"another program", {"--health=404"}},
        {"a Pelmora of another version", {"--health=ok"}},
        // Another account's Pelmora: its key file is in that account's home, not in this one.
        {"a Pelmora that cannot prove it is this account's", {"--os-version=" PELMORA_VERSION}},
    };
    for (const auto& [name, options] : strangers) {
        SCOPED_TRACE(name);
        // Declared inside the loop so that each round's stranger is destroyed before the next one
        // needs the same port.
        std::optional<FakeCore> stranger;
        if (!options.isEmpty()) {
            stranger.emplace(bundle, kDefaultPort, options);
            ASSERT_TRUE(stranger->listening());
        }
        // Unlike signInLink, this passes PELMORA_PORT as a bare name, without a value. The link
        // must still carry the port of the real core, which linkLine demands.
        HostProcess unnamed(bundle, kNoDisplay + QStringList{"PELMORA_PORT"}, bundle.host(),
                            {"--sign-in-link"});
        ASSERT_TRUE(unnamed.waitForExit(20));
        EXPECT_EQ(unnamed.exitStatus(), 0) << unnamed.standardError();
        EXPECT_TRUE(linkLine.match(QString::fromStdString(unnamed.standardOutput())).hasMatch())
            << unnamed.standardOutput();
    }
}

TEST(CommandLine, WithoutAProvenCoreThereIsNoSignInLinkAndNothingIsStarted) {
    struct Case {
        const char* name;
        QStringList fakeCore;
        const char* said;
    };
    const Case cases[] = {
        {"nothing on the port",
         {},
         "pelmora-host: no Pelmora Core runs on 127.0.0.1 port %1; open Pelmora first."},
        {"a core that cannot prove the key",
         {"--write-key", "--handshake=bad-proof"},
         "pelmora-host: the program on 127.0.0.1 port %1 is not this account's Pelmora Core (the program on "
         "the "
         "port could not prove it is this account's Pelmora Core); no sign-in link was made."},
        {"another version",
         {"--write-key", "--health=other-version"},
         "pelmora-host: the program on 127.0.0.1 port %1 is not this account's Pelmora Core (it does not "
         "answer as Pelmora " PELMORA_FAKE_VERSION "); no sign-in link was made."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostBundle bundle;
        const long port = freeLoopbackPort();
        // The runner could start a working fake core on this port. If asking for a link started a
        // core after all, the port would accept connections, and the last check of the round would
        // notice.
        bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key"));
        std::optional<FakeCore> core;
        if (!c.fakeCore.isEmpty()) {
            core.emplace(bundle, port, c.fakeCore);
            ASSERT_TRUE(core->listening());
        }
        const LinkRun link = signInLink(bundle, port);
        EXPECT_EQ(link.status, 69);
        EXPECT_EQ(link.output, "");
        // rfind with position 0 gives 0 only when the text begins with the expected line, so
        // whatever follows that line is not compared.
        EXPECT_EQ(link.error.rfind(QString::fromLatin1(c.said).arg(port).toStdString(), 0), 0u) << link.error;
        if (!core) {
            EXPECT_FALSE(acceptsConnections(port)) << "no core was started";
        }
    }
}

TEST(CommandLine, HelpNamesTheEnvironmentAndWhereTheLogsAre) {
    HostBundle bundle;
    HostProcess help(bundle, kNoDisplay, bundle.host(), {"--help"});
    ASSERT_TRUE(help.waitForExit(10));
    const QString text = QString::fromStdString(help.standardOutput());
    for (const char* name :
         {"PELMORA_HEADLESS", "PELMORA_START_TIMEOUT", "PELMORA_STOP_GRACE", "PELMORA_PORT", "XDG_DATA_HOME",
          "XDG_STATE_HOME", "HOME", "PELMORA_CORE_CODE_LIFETIME_MS", "PELMORA_REOPEN_PATIENCE_MS"}) {
        // The name must follow a line's indentation or a comma and end at a space or a comma. HOME
        // is therefore not found inside XDG_DATA_HOME, where an underscore stands before it.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("(\n  |, )%1[ ,]").arg(name)))) << name;
    }
    EXPECT_TRUE(
        text.contains("$XDG_STATE_HOME/pelmora/pelmora.log (default ~/.local/state/pelmora/pelmora.log)"));
    EXPECT_TRUE(text.contains("core.log"));
}

// No display at all, or a display variable that names nothing (a stale DISPLAY in a shell, a compositor
// that has gone): the same one line, and 69.
TEST(CommandLine, WithoutADisplayItSaysHowToRunWithoutOne) {
    // The display number comes from the process id and lies between 4000 and 4999, which keeps
    // tests that run side by side apart: process 12345 uses :4345.
    const QString noServer = QStringLiteral(":%1").arg(4000 + ::getpid() % 1000);
    const std::vector<std::pair<const char*, QStringList>> cases = {
        {"no display", {}},
        {"a DISPLAY that names no X server", {"DISPLAY=" + noServer}},
        {"a WAYLAND_DISPLAY that names no compositor", {"WAYLAND_DISPLAY=pelmora-no-compositor"}},
    };
    for (const auto& [name, display] : cases) {
        SCOPED_TRACE(name);
        // mid(1) drops the colon, so :4345 is looked up as the socket X4345. A server there would
        // give the case a real display.
        ASSERT_FALSE(QFile::exists("/tmp/.X11-unix/X" + noServer.mid(1)));
        HostBundle bundle;
        bundle.writeSettingsRunner(freeLoopbackPort(), "exit 1");
        HostProcess host(bundle, interactiveEnvironment(bundle) + kNoDisplay + display);
        ASSERT_TRUE(host.waitForExit(10));
        EXPECT_EQ(host.exitStatus(), 69);
        EXPECT_EQ(host.standardError(),
                  "pelmora-host: there is no display to show Pelmora on; PELMORA_HEADLESS=1 runs it without "
                  "one. / Pelmora を表示するディスプレイがありません。PELMORA_HEADLESS=1 "
                  "を付けるとディスプレイなしで動作します。\n");
        EXPECT_EQ(host.standardOutput(), "");
        EXPECT_FALSE(QFile::exists(bundle.logPath())) << "it did not even ask the runner for its settings";
    }
}

// The desktop module that cannot serve: missing, or built as another version (here: the same module with
// its version written otherwise, as a module left from another installation would be).
TEST(CommandLine, WithoutItsDesktopModuleAnInteractiveStartSaysWhy) {
    const QByteArray version = PELMORA_VERSION;
    QByteArray otherVersion = version;
    // Only the last character changes, so the length stays the same and no other byte of the
    // module moves: 1.2.0 becomes 1.2.9, and 1.2.9 becomes 1.2.8.
    otherVersion[otherVersion.size() - 1] = otherVersion.back() == '9' ? '8' : '9';
    const std::vector<std::tuple<const char*, std::function<bool(const QString&)>, QString>> cases = {
        {"no module", [](const QString& module) { return QFile::remove(module); },
         "pelmora-host: cannot load the desktop module: "},
        {"a module of another version",
         [&](const QString& module) {
             QFile file(module);
             if (!file.open(QIODevice::ReadWrite)) return false;
             QByteArray bytes = file.readAll();
             // The closing zero byte is part of what is searched, so a longer text that merely
             // starts with the version is left alone.
             const QByteArray marked = version + '\0';
             if (!bytes.contains(marked)) return false;
             bytes.replace(marked, otherVersion + '\0');
             // Reading has left the position at the end of the file; without the seek the bytes
             // would be appended. Since the length is unchanged, writing from the start replaces
             // the whole content.
             return file.seek(0) && file.write(bytes) == bytes.size();
         },
         "pelmora-host: the desktop module is not of this version (" + QString::fromLatin1(version) + ")\n"},
    };
    for (const auto& [name, spoil, said] : cases) {
        SCOPED_TRACE(name);
        HostBundle bundle;
        bundle.writeSettingsRunner(freeLoopbackPort(), "exit 1");
        // Had the spoiling failed, the module would still be usable and the start would test
        // something else.
        ASSERT_TRUE(spoil(bundle.bundle() + "/Contents/PlugIns/pelmora-desktop.so"));
        HostProcess host(bundle, interactiveEnvironment(bundle));
        ASSERT_TRUE(host.waitForExit(10));
        EXPECT_EQ(host.exitStatus(), 70);
        const QString error = QString::fromStdString(host.standardError());
        EXPECT_TRUE(error.startsWith(said)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(bundle.logPath())) << "it did not even ask the runner for its settings";
    }
}

TEST(CommandLine, HeadlessSaysOnceWhereItRunsAndHowItStopsButNoCode) {
    struct Case {
        const char* provisioning;
        QString readiness;
    };
    // With the commands that stand in for the window's buttons on a server.
    for (const Case& c :
         {Case{"PROVISIONED",
               "ready on 127.0.0.1 port %1. Log: %2. `pelmora --sign-in-link` prints a sign-in link. "},
          Case{"UNPROVISIONED",
               "ready on 127.0.0.1 port %1, without write access. Log: %2. `pelmora --sign-in-link` "
               "prints a sign-in link, `pelmora --set-up-write-access` sets up write access. "}}) {
        SCOPED_TRACE(c.provisioning);
        HostBundle bundle;
        const long port = freeLoopbackPort();
        bundle.writeSettingsRunner(
            port, fakeCoreCommand(port, QStringLiteral("--write-key --provisioning=%1").arg(c.provisioning)));
        // The host keeps its memory private, so that its maps are root's to read: the dynamic loader
        // tells what it loads instead.
        const QString loaded = bundle.root() + "/loaded";
        // LD_DEBUG=files makes the loader report each library it handles. It appends a dot and the
        // process id to the name in LD_DEBUG_OUTPUT, which is why the report is read back under a
        // name with the host's pid.
        HostProcess host(bundle, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + loaded});
        ASSERT_TRUE(host.waitForLog("opening ", 20));
        ASSERT_TRUE(waitUntil([&] { return !host.standardOutput().empty(); }, 5));
        const QString output = QString::fromStdString(host.standardOutput());
        EXPECT_EQ(output.count('\n'), 1);
        EXPECT_TRUE(output.startsWith("Pelmora is " +
                                      c.readiness.arg(QString::number(port), bundle.logPath()) +
                                      "Ctrl+C stops Pelmora. / "))
            << output.toStdString();
        EXPECT_FALSE(output.contains(QRegularExpression("[0-9a-f]{32}"))) << "no code or key";
        const QString key = QString::fromStdString(readAll(sessionKeyFileIn(bundle.home(), port))).trimmed();
        // An empty key fails as well: the key file was then not read, and the comparison would say
        // nothing about the output.
        EXPECT_FALSE(key.isEmpty() || output.contains(key));
        // Headless, the desktop's libraries stay unloaded.
        const QString libraries = QString::fromStdString(readAll(loaded + "." + QString::number(host.pid())));
        // A library that surely is loaded has to appear first. Without this, an empty or missing
        // report would pass all the checks below.
        EXPECT_TRUE(libraries.contains("file=libQt6Core")) << "the loader's account was read";
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "pelmora-desktop"}) {
            EXPECT_FALSE(libraries.contains(library)) << library;
        }
    }
}

}  // namespace
