#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "desktop/desktop_application.h"
#include "desktop/desktop_view.h"
#include "platform/weak_action.h"

namespace {

QAction* addItem(QMenu* menu, const QString& title, const QString& key, std::function<void()> action) {
    QAction* item = menu->addAction(title);
    if (!key.isEmpty()) item->setShortcut(QKeySequence(Qt::CTRL | QKeySequence(key)[0].key()));
    QObject::connect(item, &QAction::triggered, item, std::move(action));
    return item;
}

}  // namespace

void DesktopView::installMenu() {
    DesktopApplication* app = DesktopApplication::shared();
    app->setDesktopDelegate(this);
    auto* bar = new QMenuBar();
    QMenu* menu = bar->addMenu(QStringLiteral("Pelmora"));
    addItem(menu, QStringLiteral("Open Control Center"), QStringLiteral("o"),
            weakAction(host_, &HostCommands::reopen));
    addItem(menu, QStringLiteral("Show Status"), QStringLiteral("0"),
            weakAction(weak_from_this(), &DesktopView::showWindow));
    addSetUpAgainItem(menu, QStringLiteral("Set Up Write Access Again…"));
    menu->addSeparator();
    addStartAtLoginItem(menu, QStringLiteral("Start Pelmora at Login"));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Hide Pelmora"), QStringLiteral("h"), [app] { app->hide(); });
    menu->addSeparator();
    addItem(menu, QStringLiteral("Quit Pelmora"), QStringLiteral("q"), [app] { app->terminate(); });
    app->setMainMenu(bar);
}

// Checked when the session starts the host at login; choosing it turns that around.
void DesktopView::addStartAtLoginItem(QMenu* menu, const QString& title) {
    QAction* item =
        addItem(menu, title, QString(), weakAction(weak_from_this(), &DesktopView::startAtLoginFromMenu));
    item->setCheckable(true);
    startAtLoginItems_.emplace_back(item);
    markStartAtLogin();
    // The entry may be changed behind the host's back (by the user, another tool), so the mark is
    // looked at again as a menu opens: a mark that changes moves no item and needs no more room.
    QObject::connect(menu, &QMenu::aboutToShow, item,
                     weakAction(weak_from_this(), &DesktopView::markStartAtLogin));
}

void DesktopView::markStartAtLogin() {
    const std::shared_ptr<HostCommands> host = host_.lock();
    const bool starts = host && host->startsAtLogin();
    for (const QPointer<QAction>& item : startAtLoginItems_) {
        if (item) item->setChecked(starts);
    }
}

// Shown only while write access exists: before that, the status window offers the first set-up.
void DesktopView::addSetUpAgainItem(QMenu* menu, const QString& title) {
    QAction* item = addItem(menu, title, QString(),
                            weakAction(weak_from_this(), &DesktopView::setUpWriteAccessAgainFromMenu));
    item->setVisible(setUpAgainOffered_);
    setUpAgainItems_.emplace_back(item);
}

void DesktopView::offerSetUpAgain(bool offered) {
    setUpAgainOffered_ = offered;
    for (const QPointer<QAction>& item : setUpAgainItems_) {
        if (item) item->setVisible(offered);
    }
}

// The Dock menu's items, in its order, made once before its icon shows: its items change in place.
QMenu* DesktopView::makeTrayMenu() {
    auto* menu = new QMenu();
    addItem(menu, QStringLiteral("Show Status / 状態を表示"), QString(),
            weakAction(weak_from_this(), &DesktopView::showWindow));
    addItem(menu, QStringLiteral("Open Control Center / コントロールセンターを開く"), QString(),
            weakAction(host_, &HostCommands::reopen));
    addSetUpAgainItem(menu, QStringLiteral("Set Up Write Access Again… / 書き込みアクセスを設定し直す…"));
    menu->addSeparator();
    addStartAtLoginItem(menu, QStringLiteral("Start Pelmora at Login / ログイン時に Pelmora を起動"));
    menu->addSeparator();
    // A Dock menu always ends with Quit; the tray's must offer it itself. It asks like every quit does,
    // so an owned core is stopped first.
    addItem(menu, QStringLiteral("Quit Pelmora / Pelmora を終了"), QString(), [] {
        if (Application* app = Application::shared()) app->terminate();
    });
    return menu;
}

void DesktopView::startAtLoginFromMenu() {
    if (const std::shared_ptr<HostCommands> host = host_.lock())
        host->setStartAtLogin(!host->startsAtLogin());
    // Both menus show what the entry now says, also when it could not be changed.
    markStartAtLogin();
}

void DesktopView::setUpWriteAccessAgainFromMenu() {
    // Looked at again: the state may have changed since the menu opened.
    if (const std::shared_ptr<HostCommands> host = host_.lock(); host && host->hostState() == READY)
        host->setUpWriteAccessAgain();
}

void DesktopView::applicationTrayClicked() {
    // Also after the window was closed, which a reopen alone does not undo while there is a tray.
    showWindow();
}
