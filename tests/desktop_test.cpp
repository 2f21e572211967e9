// The interactive host as a desktop user meets it: on an X server (Xvfb), with an XEmbed system tray
// (trayer) or without one, clicked and typed at through the server.
#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <thread>

#include "support/fake_browser.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/run_tool.h"
#include "support/scoped_home.h"
#include "support/virtual_display.h"

namespace {

const std::string statusWindow = "^Pelmora$";

// A key's value in the launcher entry that the package installs.
std::string entryValue(const std::string& key) {
    const std::string entry =
        readAll(QStringLiteral(PELMORA_TEST_SOURCE_DIR "/../resources/pelmora.desktop.in"));
    const size_t start = entry.find("\n" + key + "=");
    if (start == std::string::npos) return {};
    const size_t value = start + key.size() + 2;
    return entry.substr(value, entry.find('\n', value) - value);
}

QStringList desktopEnvironment(const HostBundle& bundle, const VirtualDisplay& display) {
    return interactiveEnvironment(bundle) + display.environment() +
           QStringList{"XDG_CONFIG_HOME=" + bundle.home() + "/.config"};
}

// Waits for the status window and, with a tray, the icon in it; the icon's window.
std::string waitForTheHostToShow(const VirtualDisplay& display, bool withTray) {
    EXPECT_TRUE(display.waitForVisibleWindows(statusWindow, 1, 20));
    if (!withTray) return {};
    EXPECT_TRUE(waitUntil([&] { return display.trayIcons().size() == 1; }, 20));
    const std::vector<std::string> icons = display.trayIcons();
    return icons.empty() ? std::string() : icons.front();
}

// Opens the tray icon's menu with a right click and, once it shows, types keys at it. Openings in quick
// succession click spots of the icon far enough apart that two of them never make a double click.
void typeAtTrayMenu(const VirtualDisplay& display, const std::string& icon,
                    const std::vector<std::string>& keys) {
    static int openings = 0;
    const std::string spot = ++openings % 2 == 0 ? "4" : "18";
    // The pointer leaves the icon first, so that no tooltip of it is up when the menu is looked for.
    const size_t shown = display.visibleWindows(statusWindow).size() + display.trayIcons().size();
    ASSERT_EQ(display.xdotool({"mousemove", "640", "780"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return display.visibleWindowsOf("^Pelmora$").size() == shown; }, 10));
    ASSERT_EQ(display.xdotool({"mousemove", "--window", icon, spot, "11", "click", "3"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return display.visibleWindowsOf("^Pelmora$").size() == shown + 1; }, 10))
        << "the menu did not open";
    std::vector<std::string> arguments = {"key"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    ASSERT_EQ(display.xdotool(arguments).status, 0);
}

// The menu's items with write access set up, separators skipped: Show Status, Open Control Center, Set Up
// Write Access Again…, Start Pelmora at Login, Quit.
const std::vector<std::string> chooseSetUpAgain = {"Down", "Down", "Down", "Return"};
const std::vector<std::string> chooseStartAtLogin = {"Down", "Down", "Down", "Down", "Return"};
// Quit is the last, whatever is shown above it.
const std::vector<std::string> chooseQuit = {"Up", "Return"};

TEST(Desktop, HideKeepsTheTrayIconWhoseClickBringsTheWindowBackAndWhoseMenuSetsStartAtLogin) {
    const VirtualDisplay display(VirtualDisplay::Tray::xembed);
    ASSERT_TRUE(display.started()) << display.failure().toStdString();
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key --provisioning=PROVISIONED"));
    HostProcess host(bundle, desktopEnvironment(bundle, display));
    const std::string icon = waitForTheHostToShow(display, true);
    ASSERT_FALSE(icon.empty());
    ASSERT_TRUE(host.waitForLog("state=READY", 20)) << bundle.readLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 10));

    // Hide Pelmora, by its key in the status window.
    const std::string window = display.visibleWindows(statusWindow).front();
    ASSERT_EQ(display.xdotool({"windowfocus", "--sync", window}).status, 0);
    ASSERT_EQ(display.xdotool({"key", "ctrl+h"}).status, 0);
    ASSERT_TRUE(display.waitForVisibleWindows(statusWindow, 0, 10));
    EXPECT_EQ(display.trayIcons(), std::vector<std::string>{icon}) << "the icon stays in the tray";

    // A click on the icon is a reopen: the window comes back and the Control Center opens again.
    ASSERT_EQ(display.xdotool({"mousemove", "--window", icon, "11", "11", "click", "1"}).status, 0);
    EXPECT_TRUE(display.waitForVisibleWindows(statusWindow, 1, 10));
    EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 2; }, 10));

    // Closed with its close button, it comes back with a click as well: one far enough from the last
    // in place and time not to make a double click with it.
    ASSERT_TRUE(display.closeWindow(display.visibleWindows(statusWindow).front()));
    ASSERT_TRUE(display.waitForVisibleWindows(statusWindow, 0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(display.xdotool({"mousemove", "--window", icon, "3", "3", "click", "1"}).status, 0);
    EXPECT_TRUE(display.waitForVisibleWindows(statusWindow, 1, 10));
    EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 3; }, 10));

    // Set Up Write Access Again… asks for the new passphrase in the window, saying that the old one goes;
    // Escape leaves everything as it was.
    typeAtTrayMenu(display, icon, chooseSetUpAgain);
    ASSERT_TRUE(display.waitForVisibleWindows("^Set Up Write Access Again", 1, 10));
    ASSERT_EQ(display.xdotool({"key", "Escape"}).status, 0);
    EXPECT_TRUE(display.waitForVisibleWindows("^Set Up Write Access Again", 0, 10));
    EXPECT_FALSE(bundle.logMessages().join('\n').contains("write access"));

    // Start Pelmora at Login writes the autostart entry for this very host, and takes it away again.
    const QString entry = bundle.home() + "/.config/autostart/pelmora.desktop";
    typeAtTrayMenu(display, icon, chooseStartAtLogin);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(entry); }, 10));
    const ToolRun validation = runTool("desktop-file-validate", {entry.toStdString()});
    EXPECT_EQ(validation.status, 0) << validation.output << validation.error;
    EXPECT_EQ(validation.output + validation.error, "");
    EXPECT_NE(readAll(entry).find("\nExec=env PELMORA_AT_LOGIN=1 " + bundle.host().toStdString() + "\n"),
              std::string::npos)
        << readAll(entry);
    typeAtTrayMenu(display, icon, chooseStartAtLogin);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(entry); }, 10));
    const QStringList messages = bundle.logMessages();
    EXPECT_TRUE(messages.contains("starting at login: " + entry));
    // The entry goes before the line that says so.
    EXPECT_TRUE(host.waitForLog("host: not starting at login\n", 10));
}

// A quick press of Enter acts once. Under the platform themes of GTK desktops (Xfce, GNOME) a button
// also takes Return's release as a press while it is still drawn pressed: a press of 50 ms acted twice.
TEST(Desktop, AQuickEnterOnAButtonActsOnceAndAHeldOneOnce) {
    const VirtualDisplay display(VirtualDisplay::Tray::none);
    ASSERT_TRUE(display.started()) << display.failure().toStdString();
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key --provisioning=PROVISIONED"));
    HostProcess host(bundle, desktopEnvironment(bundle, display) + QStringList{"QT_QPA_PLATFORMTHEME=gnome"});
    waitForTheHostToShow(display, false);
    ASSERT_TRUE(host.waitForLog("state=READY", 20)) << bundle.readLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 10));
    const std::string window = display.visibleWindows(statusWindow).front();
    ASSERT_EQ(display.xdotool({"windowfocus", "--sync", window}).status, 0);

    // Open Control Center has the focus in READY: a tap, then a key held long enough to repeat.
    struct Press {
        const char* name;
        std::vector<std::string> keys;
    };
    qsizetype opened = 1;
    for (const Press& press : {Press{"a tap", {"key", "--delay", "0", "Return"}},
                               Press{"held", {"keydown", "Return", "sleep", "0.8", "keyup", "Return"}}}) {
        SCOPED_TRACE(press.name);
        ASSERT_EQ(display.xdotool(press.keys).status, 0);
        ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == opened + 1; }, 10));
        ++opened;
        // Long after a second action would have come.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(pagesOpened(bundle).size(), opened);
        EXPECT_EQ(bundle.logMessages().count("reopen"), opened - 1);
    }
}

// Started by the session at login, Pelmora is quiet: no browser, and the window only where no tray icon
// leads back to it, also when the panel comes up with the session a moment after Pelmora is ready. The
// user's own launch then opens the Control Center as always.
TEST(Desktop, AStartAtLoginOpensNoBrowserAndShowsTheWindowOnlyWhenNoTrayComes) {
    enum class Tray { before, afterReady, none };
    for (const Tray tray : {Tray::before, Tray::afterReady, Tray::none}) {
        SCOPED_TRACE(tray == Tray::before       ? "a tray before Pelmora"
                     : tray == Tray::afterReady ? "a tray once Pelmora is ready"
                                                : "no tray");
        VirtualDisplay display(tray == Tray::before ? VirtualDisplay::Tray::xembed
                                                    : VirtualDisplay::Tray::none);
        ASSERT_TRUE(display.started()) << display.failure().toStdString();
        HostBundle bundle;
        const long port = freeLoopbackPort();
        bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key --provisioning=UNPROVISIONED"));
        const QStringList environment = desktopEnvironment(bundle, display);
        HostProcess host(bundle, environment + QStringList{"PELMORA_AT_LOGIN=1"});
        ASSERT_TRUE(host.waitForLog("started at login: the Control Center opens when Pelmora is opened", 20))
            << bundle.readLog().toStdString();
        if (tray == Tray::afterReady) {
            ASSERT_TRUE(display.startTray()) << display.failure().toStdString();
        }
        if (tray != Tray::none) {
            // Once the icon is in the tray, the window is not the way back.
            ASSERT_TRUE(waitUntil([&] { return display.trayIcons().size() == 1; }, 20));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            EXPECT_TRUE(display.visibleWindows(statusWindow).empty());
        } else {
            EXPECT_TRUE(display.waitForVisibleWindows(statusWindow, 1, 20));
        }
        EXPECT_TRUE(pagesOpened(bundle).isEmpty());
        EXPECT_TRUE(bundle.logMessages().filter("asking for attention").isEmpty());

        HostProcess opened(bundle, environment);
        ASSERT_TRUE(opened.waitForExit(10));
        EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 10));
    }
}

TEST(Desktop, TrayMenuQuitStopsTheOwnedCoreFirst) {
    const VirtualDisplay display(VirtualDisplay::Tray::xembed);
    ASSERT_TRUE(display.started()) << display.failure().toStdString();
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    HostProcess host(
        bundle, desktopEnvironment(bundle, display) + QStringList{"PELMORA_PORT=" + QString::number(port)});
    const std::string icon = waitForTheHostToShow(display, true);
    ASSERT_FALSE(icon.empty());
    ASSERT_TRUE(host.waitForLog("opening ", 20));
    ASSERT_TRUE(QFile::exists(sessionKeyFileIn(bundle.home(), port)));

    typeAtTrayMenu(display, icon, chooseQuit);
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0);
    EXPECT_FALSE(acceptsConnections(port)) << "the core is gone";
    EXPECT_FALSE(QFile::exists(sessionKeyFileIn(bundle.home(), port))) << "the core removed its key file";
    const QStringList messages = bundle.logMessages();
    ASSERT_GE(messages.size(), 4);
    EXPECT_EQ(messages.mid(messages.size() - 4, 1), QStringList{"state=STOPPING ownership=owned"});
    EXPECT_TRUE(messages[messages.size() - 3].startsWith("stopping Pelmora Core (owned, process "));
    EXPECT_EQ(messages.mid(messages.size() - 2), (QStringList{"Pelmora Core stopped", "quit"}));
}

TEST(Desktop, WithoutATrayALaunchBringsBackTheClosedWindowWithItsStartupIdAndALaterTrayGetsTheIcon) {
    VirtualDisplay display(VirtualDisplay::Tray::none);
    ASSERT_TRUE(display.started()) << display.failure().toStdString();
    HostBundle bundle;
    const long port = freeLoopbackPort();
    bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key --provisioning=PROVISIONED"));
    const QStringList environment = desktopEnvironment(bundle, display);
    HostProcess host(bundle, environment);
    waitForTheHostToShow(display, false);
    ASSERT_TRUE(host.waitForLog("state=READY", 20)) << bundle.readLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 1; }, 10));

    // Closed as its close button would: nothing of Pelmora is left on the screen.
    ASSERT_TRUE(display.closeWindow(display.visibleWindows(statusWindow).front()));
    ASSERT_TRUE(display.waitForVisibleWindows(statusWindow, 0, 10));
    EXPECT_TRUE(display.visibleWindowsOf("^Pelmora$").empty());

    // The launcher's startup id goes with the launch to the window, which the window manager judges by.
    const std::string startupId = "launcher-1-host-pelmora-0_TIME4242";
    HostProcess second(bundle,
                       environment + QStringList{"DESKTOP_STARTUP_ID=" + QString::fromStdString(startupId)});
    ASSERT_TRUE(second.waitForExit(10));
    EXPECT_EQ(second.exitStatus(), 0);
    EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 2; }, 10)) << "the reopen itself ran";
    ASSERT_TRUE(display.waitForVisibleWindows(statusWindow, 1, 10)) << "and the window came back";
    const std::string window = display.visibleWindows(statusWindow).front();
    EXPECT_EQ(display.windowText(window, "_NET_STARTUP_ID"), startupId);
    // Docks and task bars group the window under the launcher entry by the class that the entry names.
    const std::string wmClass = display.windowText(window, "WM_CLASS");
    EXPECT_EQ(wmClass, std::string("pelmora-host\0", 13) + entryValue("StartupWMClass") + '\0');

    // A tray that starts now, as a panel may after login, gets the icon.
    ASSERT_TRUE(display.startTray()) << display.failure().toStdString();
    EXPECT_TRUE(waitUntil([&] { return display.trayIcons().size() == 1; }, 20));
}

}  // namespace
