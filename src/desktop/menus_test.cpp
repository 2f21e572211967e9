/*
 * Tests the two menus that DesktopView builds, the application's menu bar and the tray icon's
 * menu: their items, what these ask of the host, and how they follow the host's state and the
 * login entry. Some tests attach a view to a PLHost; others give it a fake host whose state is set
 * by hand and whose list of asked commands is read back. The application object is shared between
 * tests, so a test that installs a menu bar or replaces endProcess undoes that before it ends.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <memory>

#include "common/posix_paths.h"
#include "desktop/desktop_view.h"
#include "support/fake_host_commands.h"
#include "support/file_facts.h"
#include "support/host_parts.h"
#include "support/interactive_app.h"
#include "support/scoped_home.h"
#include "ui/presentation.h"

namespace {

// One row of a menu as the tests compare it. Expected rows may leave checkable out, which then
// means false.
struct MenuItem {
    QString title;
    QString shortcut;
    bool checkable = false;
};

// Takes hidden items too, since actions() lists them: the set-up item appears in the expected rows
// whether or not it is offered at that moment.
std::vector<MenuItem> itemsOf(const QMenu& menu) {
    std::vector<MenuItem> items;
    for (const QAction* action : menu.actions()) {
        // A separator is written as "---" so that its place in the order is compared as well.
        // Portable text keeps the shortcut independent of the locale: the key "o" given to addItem
        // reads "Ctrl+O" here.
        items.push_back({action->isSeparator() ? QString("---") : action->text(),
                         action->shortcut().toString(QKeySequence::PortableText), action->isCheckable()});
    }
    return items;
}

// Lets EXPECT_EQ compare whole vectors of rows, order and length included.
bool operator==(const MenuItem& a, const MenuItem& b) {
    return a.title == b.title && a.shortcut == b.shortcut && a.checkable == b.checkable;
}

// Finds an item by its exact text, hidden or not; null when no item has that title, which callers
// assert on before using it where a miss is plausible.
QAction* itemTitled(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

// Must match the title in makeTrayMenu() to the letter, because itemTitled() compares whole
// strings.
const QString dockStartAtLogin = QString::fromUtf8("Start Pelmora at Login / ログイン時に Pelmora を起動");

TEST(Menus, MainMenuHoldsOnlyThePelmoraMenu) {
    DesktopApplication& app = interactiveApplication();
    std::shared_ptr<PLHost> host = PLHost::init();
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
    view->installMenu();
    QMenuBar* bar = app.mainMenu();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 1);
    QMenu* menu = bar->actions().first()->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Pelmora");
    const std::vector<MenuItem> expected = {
        {"Open Control Center", "Ctrl+O"},    {"Show Status", "Ctrl+0"},
        {"Set Up Write Access Again…", ""},   {"---", ""},
        {"Start Pelmora at Login", "", true}, {"---", ""},
        {"Hide Pelmora", "Ctrl+H"},           {"---", ""},
        {"Quit Pelmora", "Ctrl+Q"},
    };
    EXPECT_EQ(itemsOf(*menu), expected);
    // installMenu() makes the bar without a parent and the application keeps a plain pointer to
    // it, so the pointer is cleared before the bar is deleted.
    app.setMainMenu(nullptr);
    delete bar;
}

TEST(Menus, DockMenuHasBilingualTitlesNoKeysAndEndsWithQuit) {
    DesktopApplication& app = interactiveApplication();
    std::shared_ptr<PLHost> host = PLHost::init();
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
    // No tray icon takes this menu over, so the test owns it and deletes it.
    std::unique_ptr<QMenu> menu(view->makeTrayMenu());
    const std::vector<MenuItem> expected = {
        {QString::fromUtf8("Show Status / 状態を表示"), ""},
        {QString::fromUtf8("Open Control Center / コントロールセンターを開く"), ""},
        {QString::fromUtf8("Set Up Write Access Again… / 書き込みアクセスを設定し直す…"), ""},
        {"---", ""},
        {dockStartAtLogin, "", true},
        {"---", ""},
        {QString::fromUtf8("Quit Pelmora / Pelmora を終了"), ""},
    };
    EXPECT_EQ(itemsOf(*menu), expected);

    // Quit asks the application, as every quit does; with no core to stop it may end at once.
    std::vector<int> ended;
    const auto endProcess = app.endProcess;
    // Quit leads through terminate() to endProcess; the replacement records the status and lets
    // the test process go on.
    app.endProcess = [&ended](int status) { ended.push_back(status); };
    app.setDelegate(host.get());
    menu->actions().last()->trigger();
    // The application holds the delegate as a plain pointer, while the host goes away with this
    // test.
    app.setDelegate(nullptr);
    app.endProcess = endProcess;
    // One element of value 0: the process was ended exactly once, with status 0.
    EXPECT_EQ(ended, std::vector<int>{0});
}

TEST(Menus, SettingUpWriteAccessAgainIsOfferedInBothMenusOnlyOnceItExists) {
    DesktopApplication& app = interactiveApplication();
    const auto host = std::make_shared<FakeHostCommands>();
    std::shared_ptr<DesktopView> view = DesktopView::create(host);
    view->installMenu();
    QMenuBar* bar = app.mainMenu();
    QMenu* menu = bar->actions().first()->menu();
    std::unique_ptr<QMenu> tray(view->makeTrayMenu());
    QAction* again = itemTitled(*menu, QString::fromUtf8("Set Up Write Access Again…"));
    QAction* trayAgain =
        itemTitled(*tray, QString::fromUtf8("Set Up Write Access Again… / 書き込みアクセスを設定し直す…"));
    ASSERT_NE(again, nullptr);
    ASSERT_NE(trayAgain, nullptr);
    // READY comes twice with ERROR between, so the items must appear, disappear and appear again.
    for (const HostState state : {PREPARING, STARTING_CORE, UNPROVISIONED, READY, ERROR, READY}) {
        SCOPED_TRACE(PLStateName(state).toStdString());
        host->state = state;
        // Each state's presentation changes the items as it comes, before any menu opens: a panel lays
        // the tray's menu out as it read it then.
        view->present(PLPresentation(state, CoreOwnership::owned, {}, {}, {}, {}), {});
        settle();
        EXPECT_EQ(again->isVisible(), state == READY);
        EXPECT_EQ(trayAgain->isVisible(), state == READY);
        // Opening a menu changes nothing of them.
        host->state = STOPPING;
        // The host now says STOPPING while the items were set for the round's state. If opening a
        // menu asked the host again, the READY rounds would lose their items here.
        menu->popup({});
        menu->close();
        // Runs what is connected to the tray menu's opening without putting the menu on screen.
        Q_EMIT tray->aboutToShow();
        EXPECT_EQ(trayAgain->isVisible(), state == READY);
        // A tray menu made now, for a tray that came later, starts as the others are.
        std::unique_ptr<QMenu> later(view->makeTrayMenu());
        // The new item starts from what the view last offered, not from the host: in a READY round
        // it is visible although the host says STOPPING.
        EXPECT_EQ(itemTitled(*later, trayAgain->text())->isVisible(), state == READY);
        host->state = state;
        // An item chosen from a menu opened before the state changed looks at the state again.
        host->asked.clear();
        again->trigger();
        trayAgain->trigger();
        // Two entries, one for each menu's item; outside READY the view passes nothing on.
        const QStringList expected =
            state == READY ? QStringList{"setUpWriteAccessAgain", "setUpWriteAccessAgain"} : QStringList{};
        EXPECT_EQ(host->asked, expected);
    }
    app.setMainMenu(nullptr);
    delete bar;
}

// What each item of the two menus asks of the host.
TEST(Menus, ItemsAskTheHostThroughItsCommands) {
    DesktopApplication& app = interactiveApplication();
    const auto host = std::make_shared<FakeHostCommands>();
    host->state = READY;
    std::shared_ptr<DesktopView> view = DesktopView::create(host);
    view->installMenu();
    QMenuBar* bar = app.mainMenu();
    QMenu* menu = bar->actions().first()->menu();
    std::unique_ptr<QMenu> tray(view->makeTrayMenu());
    struct Case {
        const QMenu* menu;
        QString title;
        QStringList asked;
    };
    // The rows build on each other, because each choice turns the fake's current setting around:
    // the main menu sets true, then false, and the tray's item then sets true again. Reordering
    // them changes what is expected.
    const std::vector<Case> cases = {
        {menu, "Open Control Center", {"reopen"}},
        {menu, "Start Pelmora at Login", {"setStartAtLogin(true)"}},
        {menu, "Start Pelmora at Login", {"setStartAtLogin(false)"}},
        {tray.get(), QString::fromUtf8("Open Control Center / コントロールセンターを開く"), {"reopen"}},
        {tray.get(), dockStartAtLogin, {"setStartAtLogin(true)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        QAction* item = itemTitled(*c.menu, c.title);
        ASSERT_NE(item, nullptr);
        host->asked.clear();
        item->trigger();
        EXPECT_EQ(host->asked, c.asked);
    }
    // The view and its menus hold the host only weakly: the host alone keeps itself.
    EXPECT_EQ(host.use_count(), 1);
    app.setMainMenu(nullptr);
    delete bar;
}

TEST(Menus, StartAtLoginFollowsTheEntryInBothMenus) {
    DesktopApplication& app = interactiveApplication();
    QTemporaryDir scratch;
    // Keeps the test's autostart entry in the scratch folder, away from the user's own
    // configuration.
    const ScopedVariable configHome("XDG_CONFIG_HOME", scratch.filePath("config"));
    const QString entry = scratch.filePath("config/autostart/pelmora.desktop");
    std::shared_ptr<PLHost> host = PLHost::init();
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
    HostParts(host).hostLog().setPath(scratch.filePath("host.log"));
    view->installMenu();
    QMenuBar* bar = app.mainMenu();
    QMenu* menu = bar->actions().first()->menu();
    QAction* item = itemTitled(*menu, "Start Pelmora at Login");
    ASSERT_NE(item, nullptr);

    // The mark is read from the entry each time the menu opens.
    menu->popup({});
    EXPECT_FALSE(item->isChecked());
    menu->close();
    item->trigger();
    ASSERT_TRUE(QFile::exists(entry));
    // The line breaks on both sides make this a match of the whole Exec line, not of a part of it.
    EXPECT_NE(readAll(entry).find("\nExec=env PELMORA_AT_LOGIN=1 " + executablePath() + "\n"),
              std::string::npos)
        << readAll(entry);
    menu->popup({});
    EXPECT_TRUE(item->isChecked());
    menu->close();

    std::unique_ptr<QMenu> dock(view->makeTrayMenu());
    // Checked without being opened: addStartAtLoginItem() marks the item as it makes it.
    EXPECT_TRUE(itemTitled(*dock, dockStartAtLogin)->isChecked());
    itemTitled(*dock, dockStartAtLogin)->trigger();
    EXPECT_FALSE(QFile::exists(entry));
    // The old menu's item is deleted here; the view's list keeps a QPointer to it that turns null
    // and is skipped when marking.
    dock.reset(view->makeTrayMenu());
    EXPECT_FALSE(itemTitled(*dock, dockStartAtLogin)->isChecked());

    // Removed behind the host's back while the menu was closed: the next opening shows it.
    item->trigger();
    // The tray had turned the setting off, so the trigger above wrote the entry anew; removing it
    // leaves the item's mark out of date until the menu opens.
    ASSERT_TRUE(QFile::remove(entry));
    menu->popup({});
    EXPECT_FALSE(item->isChecked());
    menu->close();

    // A failed change would have left a "cannot" line in the log, as the next test shows.
    EXPECT_EQ(readAll(scratch.filePath("host.log")).find("cannot"), std::string::npos);
    app.setMainMenu(nullptr);
    delete bar;
}

TEST(Menus, StartAtLoginThatCannotBeWrittenSaysSo) {
    interactiveApplication();
    QTemporaryDir scratch;
    // A file where the configuration folder should be: nothing can be made below it.
    QFile blocker(scratch.filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ScopedVariable configHome("XDG_CONFIG_HOME", scratch.filePath("config"));
    std::shared_ptr<PLHost> host = PLHost::init();
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
    HostParts(host).hostLog().setPath(scratch.filePath("host.log"));
    // Called directly, with no menu installed: the view then has no items to mark, and the request
    // still reaches the host.
    view->startAtLoginFromMenu();
    EXPECT_FALSE(host->startsAtLogin());
    // The failure is told twice, to the user as a notice in both languages and in the log with its
    // cause.
    EXPECT_EQ(HostParts(host).status().notice(),
              QString::fromUtf8("Pelmora could not be set to start at login.\n"
                                "ログイン時に Pelmora を起動するように設定できませんでした。"));
    EXPECT_NE(
        readAll(scratch.filePath("host.log")).find("host: cannot change starting at login: cannot make "),
        std::string::npos);
}

}  // namespace
