#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "desktop/desktop_application.h"
#include "desktop/desktop_host.h"

namespace {

QAction* addItem(QMenu* menu, const QString& title, const QString& key, std::function<void()> action) {
    QAction* item = menu->addAction(title);
    if (!key.isEmpty()) item->setShortcut(QKeySequence(Qt::CTRL | QKeySequence(key)[0].key()));
    QObject::connect(item, &QAction::triggered, item, std::move(action));
    return item;
}

// Checked when the session starts the host at login; choosing it turns that around.
QAction* addStartAtLoginItem(QMenu* menu, const QString& title, PLDesktopHost& host) {
    QAction* item = addItem(menu, title, QString(), host.weakAction(&PLDesktopHost::startAtLoginFromMenu));
    item->setCheckable(true);
    item->setChecked(host.startsAtLogin());
    return item;
}

}  // namespace

void PLDesktopHost::installMenu() {
    DesktopApplication* app = DesktopApplication::shared();
    auto* bar = new QMenuBar();
    QMenu* menu = bar->addMenu(QStringLiteral("Pelmora"));
    addItem(menu, QStringLiteral("Open Control Center"), QStringLiteral("o"),
            weakAction(&PLDesktopHost::openFromMenu));
    addItem(menu, QStringLiteral("Show Status"), QStringLiteral("0"),
            weakAction(&PLDesktopHost::showStatusFromMenu));
    menu->addSeparator();
    QAction* startAtLogin = addStartAtLoginItem(menu, QStringLiteral("Start Pelmora at Login"), *this);
    // The entry may be changed behind the host's back (by the user, another tool): look again each time.
    QObject::connect(menu, &QMenu::aboutToShow, startAtLogin, [weak = weak_from_this(), startAtLogin] {
        if (const auto host = weak.lock()) startAtLogin->setChecked(host->startsAtLogin());
    });
    menu->addSeparator();
    addItem(menu, QStringLiteral("Hide Pelmora"), QStringLiteral("h"), [app] { app->hide(); });
    menu->addSeparator();
    addItem(menu, QStringLiteral("Quit Pelmora"), QStringLiteral("q"), [app] { app->terminate(); });
    app->setMainMenu(bar);
}

QMenu* PLDesktopHost::applicationDockMenu() {
    auto* menu = new QMenu();
    addItem(menu, QStringLiteral("Show Status / 状態を表示"), QString(),
            weakAction(&PLDesktopHost::showStatusFromMenu));
    addItem(menu, QStringLiteral("Open Control Center / コントロールセンターを開く"), QString(),
            weakAction(&PLDesktopHost::openFromMenu));
    menu->addSeparator();
    addStartAtLoginItem(menu, QStringLiteral("Start Pelmora at Login / ログイン時に Pelmora を起動"), *this);
    menu->addSeparator();
    // A Dock menu always ends with Quit; the tray's must offer it itself. It asks like every quit does,
    // so an owned core is stopped first.
    addItem(menu, QStringLiteral("Quit Pelmora / Pelmora を終了"), QString(), [] {
        if (Application* app = Application::shared()) app->terminate();
    });
    return menu;
}

void PLDesktopHost::openFromMenu() {
    reopen();
}

void PLDesktopHost::showStatusFromMenu() {
    showWindow();
}

void PLDesktopHost::startAtLoginFromMenu() {
    setStartAtLogin(!startsAtLogin());
}
