/*
 * Builds the menu bar and the dock menu with one helper that ties a title, an optional shortcut
 * and an action together. Both menus lead to the same two handlers, so opening the Control Center
 * and showing the status behave alike from either.
 */
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "host/host.h"

namespace {

QAction* addItem(QMenu* menu, const QString& title, const QString& key, std::function<void()> action) {
    QAction* item = menu->addAction(title);
    // Takes just the key of the given text and adds Ctrl, so "o" becomes Ctrl+O. Empty text is
    // skipped, as it has no first key to read.
    if (!key.isEmpty()) item->setShortcut(QKeySequence(Qt::CTRL | QKeySequence(key)[0].key()));
    // With item as the context, the connection ends when the item is destroyed.
    QObject::connect(item, &QAction::triggered, item, std::move(action));
    return item;
}

}  // namespace

void PLHost::installMenu() {
    Application* app = Application::shared();
    auto* bar = new QMenuBar();
    QMenu* menu = bar->addMenu(QStringLiteral("Pelmora"));
    addItem(menu, QStringLiteral("Open Control Center"), QStringLiteral("o"),
            weakAction(&PLHost::openFromMenu));
    addItem(menu, QStringLiteral("Show Status"), QStringLiteral("0"),
            weakAction(&PLHost::showStatusFromMenu));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Hide Pelmora"), QStringLiteral("h"), [app] { app->hide(); });
    menu->addSeparator();
    addItem(menu, QStringLiteral("Quit Pelmora"), QStringLiteral("q"), [app] { app->terminate(); });
    app->setMainMenu(bar);
}

QMenu* PLHost::applicationDockMenu() {
    // A new menu without a parent on every call; the caller has to delete it.
    auto* menu = new QMenu();
    addItem(menu, QStringLiteral("Show Status / 状態を表示"), QString(),
            weakAction(&PLHost::showStatusFromMenu));
    addItem(menu, QStringLiteral("Open Control Center / コントロールセンターを開く"), QString(),
            weakAction(&PLHost::openFromMenu));
    return menu;
}

void PLHost::openFromMenu() {
    reopen();
}

void PLHost::showStatusFromMenu() {
    showWindow();
}
