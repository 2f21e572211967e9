// The interactive host on a Wayland desktop (a headless sway) with a StatusNotifier tray on the session
// bus, or with none: driven as a panel drives it (over D-Bus), through the compositor, and at the
// keyboard.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>
#include <utility>
#include <vector>

#include "support/fake_browser.h"
#include "support/host_bundle.h"
#include "support/wayland_desktop.h"

namespace {

constexpr double kPatience = 20;
const QString kHostApp = QStringLiteral("pelmora");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// The first quoted text of a GVariant answer: a string's or an object path's.
QString firstQuoted(const ToolRun& answer) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("'([^']*)'")).match(QString::fromStdString(answer.output));
    return match.hasMatch() ? match.captured(1) : QString();
}

// A menu's labelled items that a panel shows, by id, as it reads its layout.
std::vector<std::pair<int, QString>> menuItems(const ToolRun& layout) {
    std::vector<std::pair<int, QString>> items;
    const QRegularExpression item(QStringLiteral("\\((\\d+), \\{([^}]*)\\}"));
    const QRegularExpression label(QStringLiteral("'label': <'([^']*)'>"));
    for (const QRegularExpressionMatch& match : item.globalMatch(QString::fromStdString(layout.output))) {
        const QRegularExpressionMatch named = label.match(match.captured(2));
        const bool hidden = match.captured(2).contains(QStringLiteral("'visible': <false>"));
        if (named.hasMatch() && !hidden) items.emplace_back(match.captured(1).toInt(), named.captured(1));
    }
    return items;
}

class OnWayland : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(desktop.started()) << desktop.failure().toStdString(); }

    // The bundle's runner starts a fake core that says write access is set up.
    void useFakeCore() {
        bundle.writeSettingsRunner(port, fakeCoreCommand(port, "--write-key --provisioning=PROVISIONED"));
    }

    // A launch of the host in the desktop, as its account; extra entries go into its environment.
    std::unique_ptr<HostProcess> launch(const QStringList& extra = {}) {
        // The browser stand-in's folders first, so that the account takes them too.
        const QStringList environment = interactiveEnvironment(bundle) + desktop.environment() + extra;
        EXPECT_TRUE(desktop.take(bundle.root()));
        const QStringList line = desktop.command(bundle.host());
        return std::make_unique<HostProcess>(bundle, environment, line.first(), line.mid(1));
    }

    ToolRun itemCall(const QString& method, const QStringList& arguments = {}) const {
        return desktop.call(itemService_, itemPath_, method, arguments);
    }
    QString itemProperty(const QString& name) const {
        return firstQuoted(itemCall("org.freedesktop.DBus.Properties.Get", {kItemInterface, name}));
    }
    // Waits for the tray item to register with the panel, and keeps where it lives.
    bool waitForItem() {
        const QStringList item = desktop.waitForPanelLine("item ", kPatience).split(' ');
        if (item.size() != 3) return false;
        itemService_ = item[1];
        itemPath_ = item[2];
        return true;
    }

    WaylandDesktop desktop;
    HostBundle bundle;
    const long port = freeLoopbackPort();
    QString itemService_;
    QString itemPath_;
};

TEST_F(OnWayland,
       ATrayThatStartsLaterGetsTheNamedIconWhoseMenuKeepsItsItemsAndWhoseClickBringsTheWindowBack) {
    useFakeCore();
    const std::unique_ptr<HostProcess> host = launch();
    ASSERT_TRUE(desktop.waitForView(kHostApp, true, kPatience)) << bundle.readLog().toStdString();
    ASSERT_TRUE(host->waitForLog("state=READY", kPatience)) << bundle.readLog().toStdString();

    // The panel comes after the host, as it may at login.
    ASSERT_TRUE(desktop.startPanel(WaylandDesktop::Tray::statusNotifier));
    ASSERT_TRUE(waitForItem()) << host->standardError();
    // The application's name as a person writes it, the launcher entry's name and its windows' class.
    EXPECT_EQ(itemProperty("Title"), "Pelmora");
    EXPECT_EQ(itemProperty("Id"), "Pelmora");
    EXPECT_TRUE(QString::fromStdString(
                    itemCall("org.freedesktop.DBus.Properties.Get", {kItemInterface, "ToolTip"}).output)
                    .contains("Pelmora"));

    // What a panel shows is what it reads first, and the ids it clicks by stay.
    const QString menu = itemProperty("Menu");
    ASSERT_FALSE(menu.isEmpty());
    const auto layout = [&] {
        desktop.call(itemService_, menu, kMenuInterface + ".AboutToShow", {"0"});
        return menuItems(
            desktop.call(itemService_, menu, kMenuInterface + ".GetLayout", {"0", "-1", "@as []"}));
    };
    const std::vector<std::pair<int, QString>> first = layout();
    std::vector<QString> labels;
    labels.reserve(first.size());
    for (const auto& [id, label] : first) labels.push_back(label);
    EXPECT_EQ(labels,
              (std::vector<QString>{
                  "Show Status / 状態を表示", "Open Control Center / コントロールセンターを開く",
                  "Set Up Write Access Again… / 書き込みアクセスを設定し直す…",
                  "Start Pelmora at Login / ログイン時に Pelmora を起動", "Quit Pelmora / Pelmora を終了"}));
    EXPECT_EQ(layout(), first);

    // A panel that restarts gets the icon again.
    ASSERT_TRUE(desktop.startPanel(WaylandDesktop::Tray::statusNotifier));
    ASSERT_TRUE(waitForItem());

    // Closed with its close button, the window comes back with a click on the icon, which also reopens.
    const qsizetype pages = pagesOpened(bundle).size();
    ASSERT_EQ(desktop.sway({"[app_id=pelmora]", "kill"}).status, 0);
    ASSERT_TRUE(desktop.waitForView(kHostApp, false, kPatience));
    EXPECT_EQ(itemCall(kItemInterface + ".Activate", {"0", "0"}).status, 0);
    EXPECT_TRUE(desktop.waitForView(kHostApp, true, kPatience));
    EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == pages + 1; }, kPatience));

    // With a tray a launch brings no window forward: its activation token goes to the browser instead,
    // whose tab then comes forward.
    const QString token = desktop.activationToken();
    ASSERT_FALSE(token.isEmpty());
    const qsizetype before = pagesOpened(bundle).size();
    const std::unique_ptr<HostProcess> second = launch({"XDG_ACTIVATION_TOKEN=" + token});
    ASSERT_TRUE(second->waitForExit(kPatience));
    EXPECT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == before + 1; }, kPatience));
    EXPECT_EQ(lastPageToken(bundle), token);

    // Quit, by the id the panel read before.
    ASSERT_FALSE(first.empty());
    desktop.call(itemService_, menu, kMenuInterface + ".Event",
                 {QString::number(first.back().first), "clicked", "<0>", "0"});
    EXPECT_TRUE(host->waitForExit(kPatience));
    EXPECT_EQ(host->exitStatus(), 0);
}

// A panel reads the menu's layout before it first opens it and lays it out as it read it then: that
// first reading already holds every item, and opening the menu changes none of them.
TEST_F(OnWayland, TheTrayMenuAsAPanelFirstReadsItHoldsEveryItem) {
    useFakeCore();
    // The tray is there before the host, so the menu is made while Pelmora is still starting.
    ASSERT_TRUE(desktop.startPanel(WaylandDesktop::Tray::statusNotifier));
    const std::unique_ptr<HostProcess> host = launch();
    ASSERT_TRUE(waitForItem()) << host->standardError();
    ASSERT_TRUE(host->waitForLog("state=READY", kPatience)) << bundle.readLog().toStdString();
    const QString menu = itemProperty("Menu");
    ASSERT_FALSE(menu.isEmpty());
    const auto layout = [&] {
        return desktop.call(itemService_, menu, kMenuInterface + ".GetLayout", {"0", "-1", "@as []"}).output;
    };
    const std::string first = layout();
    // Each item in its order, separators as "-".
    QStringList shown;
    const QRegularExpression item(QStringLiteral("\\((\\d+), \\{([^}]*)\\}"));
    const QRegularExpression label(QStringLiteral("'label': <'([^']*)'>"));
    for (const QRegularExpressionMatch& match : item.globalMatch(QString::fromStdString(first))) {
        const QString properties = match.captured(2);
        if (match.captured(1) == "0" || properties.contains("'visible': <false>")) continue;
        shown << (properties.contains("'separator'") ? QStringLiteral("-")
                                                     : label.match(properties).captured(1));
    }
    EXPECT_EQ(shown,
              (QStringList{"Show Status / 状態を表示", "Open Control Center / コントロールセンターを開く",
                           "Set Up Write Access Again… / 書き込みアクセスを設定し直す…", "-",
                           "Start Pelmora at Login / ログイン時に Pelmora を起動", "-",
                           "Quit Pelmora / Pelmora を終了"}))
        << first;
    desktop.call(itemService_, menu, kMenuInterface + ".AboutToShow", {"0"});
    EXPECT_EQ(layout(), first);
}

TEST_F(OnWayland, ASecondLaunchBringsTheWindowInFrontOfAnotherApplicationWithItsToken) {
    useFakeCore();
    const std::unique_ptr<HostProcess> host = launch();
    ASSERT_TRUE(desktop.waitForView(kHostApp, true, kPatience)) << bundle.readLog().toStdString();
    ASSERT_TRUE(host->waitForLog("state=READY", kPatience));
    ASSERT_TRUE(desktop.startOtherWindow("Another application"));

    // Without a token the compositor keeps the other application in front: the token is what counts.
    const std::unique_ptr<HostProcess> tokenless = launch();
    ASSERT_TRUE(tokenless->waitForExit(kPatience));
    EXPECT_EQ(tokenless->exitStatus(), 0);
    ASSERT_TRUE(waitUntil([&] { return pagesOpened(bundle).size() == 2; }, kPatience)) << "the reopen ran";
    EXPECT_FALSE(desktop.waitForFocus(kHostApp, 2));

    const QString token = desktop.activationToken();
    ASSERT_FALSE(token.isEmpty());
    const std::unique_ptr<HostProcess> second = launch({"XDG_ACTIVATION_TOKEN=" + token});
    ASSERT_TRUE(second->waitForExit(kPatience));
    EXPECT_EQ(second->exitStatus(), 0);
    EXPECT_TRUE(desktop.waitForFocus(kHostApp, kPatience));
}

TEST_F(OnWayland, WithoutATrayClosingTheWindowSaysOnceHowToGetBackOrQuit) {
    useFakeCore();
    ASSERT_TRUE(desktop.startPanel(WaylandDesktop::Tray::none));
    const std::unique_ptr<HostProcess> host = launch();
    ASSERT_TRUE(desktop.waitForView(kHostApp, true, kPatience)) << bundle.readLog().toStdString();
    ASSERT_TRUE(host->waitForLog("state=READY", kPatience));

    ASSERT_EQ(desktop.sway({"[app_id=pelmora]", "kill"}).status, 0);
    const QString notice = desktop.waitForPanelLine("notify ", kPatience);
    EXPECT_TRUE(notice.contains("Pelmora is still running / Pelmora は実行中です|default,open,quit"))
        << notice.toStdString();
    const QString id = notice.section(' ', 1, 1);
    const auto invoke = [&](const QString& action) {
        return desktop.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.pelmora.tests.Panel.InvokeAction", {id, action});
    };
    EXPECT_EQ(invoke("open").status, 0);
    EXPECT_TRUE(desktop.waitForView(kHostApp, true, kPatience));

    // Once is enough.
    ASSERT_EQ(desktop.sway({"[app_id=pelmora]", "kill"}).status, 0);
    EXPECT_TRUE(desktop.waitForPanelLine("notify ", 2).isEmpty());
    EXPECT_EQ(invoke("quit").status, 0);
    EXPECT_TRUE(host->waitForExit(kPatience));
    EXPECT_EQ(host->exitStatus(), 0);
}

}  // namespace
