/*
 * Builds both menus and compares them, in order, with the expected titles and shortcuts. Each menu
 * is flattened into MenuItem values first, so a missing, extra or moved entry fails the
 * comparison. The application has to exist before the menus, because Qt widgets need one.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <memory>

#include "host/host.h"
#include "support/interactive_app.h"

namespace {

struct MenuItem {
    QString title;
    QString shortcut;
};

std::vector<MenuItem> itemsOf(const QMenu& menu) {
    std::vector<MenuItem> items;
    for (const QAction* action : menu.actions()) {
        // A separator is listed as "---", so its place counts too. PortableText gives "Ctrl+O"
        // whatever the platform or language.
        items.push_back({action->isSeparator() ? QString("---") : action->text(),
                         action->shortcut().toString(QKeySequence::PortableText)});
    }
    return items;
}

// EXPECT_EQ on two vectors of items compares their elements through this.
bool operator==(const MenuItem& a, const MenuItem& b) {
    return a.title == b.title && a.shortcut == b.shortcut;
}

TEST(Menus, MainMenuHoldsOnlyThePelmoraMenu) {
    Application& app = interactiveApplication();
    std::shared_ptr<PLHost> host = PLHost::init();
    host->installMenu();
    QMenuBar* bar = app.mainMenu();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 1);
    QMenu* menu = bar->actions().first()->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Pelmora");
    const std::vector<MenuItem> expected = {
        {"Open Control Center", "Ctrl+O"},
        {"Show Status", "Ctrl+0"},
        {"---", ""},
        {"Hide Pelmora", "Ctrl+H"},
        {"---", ""},
        {"Quit Pelmora", "Ctrl+Q"},
    };
    EXPECT_EQ(itemsOf(*menu), expected);
    // The bar is detached before the delete, so that the application is not left with a dangling
    // main menu.
    app.setMainMenu(nullptr);
    delete bar;
}

TEST(Menus, DockMenuHasBilingualTitlesAndNoKeys) {
    interactiveApplication();
    std::shared_ptr<PLHost> host = PLHost::init();
    std::unique_ptr<QMenu> first(host->applicationDockMenu());
    const std::vector<MenuItem> expected = {
        {QString::fromUtf8("Show Status / 状態を表示"), ""},
        {QString::fromUtf8("Open Control Center / コントロールセンターを開く"), ""},
    };
    EXPECT_EQ(itemsOf(*first), expected);
}

}  // namespace
