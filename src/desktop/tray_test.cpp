// The tray icon as a desktop shows it: on an X server (Xvfb) with a real XEmbed tray (trayer), in a
// child run of this same test binary, pointed at and clicked through the server.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolTip>
#include <QWindow>

#include "desktop/desktop_view.h"
#include "support/host_bundle.h"
#include "support/interactive_app.h"
#include "support/scoped_home.h"
#include "support/virtual_display.h"

namespace {

const QString screenshots = QStringLiteral(PELMORA_TEST_BIN_DIR "/screenshots");
const QStringList shots = {"tray-tooltip.png", "tray-menu.png", "tray-screen.png"};

// The widget that Qt embeds in the tray for the icon, once it shows there.
QWidget* embeddedTrayIcon() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "QSystemTrayIconSys" && widget->windowHandle() &&
            widget->windowHandle()->isExposed())
            return widget;
    }
    return nullptr;
}

void pointAt(const QPoint& place) {
    QCursor::setPos(place);
    settle();
}

// What a hover over the icon shows: the tooltip that comes up while the pointer rests on it, waited for
// until it says expected (or for a while, when it never does).
QString hoverText(QWidget* icon, const QString& expected) {
    QToolTip::hideText();
    settleUntil([] { return !QToolTip::isVisible(); });
    const QPoint middle = icon->mapToGlobal(icon->rect().center());
    QElapsedTimer resting;
    settleUntil([&] {
        // The pointer moves a pixel, then rests long enough for a tooltip to wake, as a hand would. A move
        // to where the last hover left it would be none.
        if (!resting.isValid() || resting.hasExpired(1500)) {
            pointAt(QCursor::pos() == middle ? middle + QPoint(1, 0) : middle);
            resting.start();
        }
        return QToolTip::isVisible() && QToolTip::text() == expected;
    });
    return QToolTip::isVisible() ? QToolTip::text() : QStringLiteral("(no tooltip)");
}

void saveScreen(const QRect& area, const QString& name) {
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    EXPECT_TRUE(shot.save(screenshots + "/" + name)) << name.toStdString();
}

struct ToolTipCase {
    HostState state;
    QString text;
};

void followTheTrayOnAnXServer() {
    DesktopApplication& app = interactiveApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QTemporaryDir scratch;
    const ScopedVariable configHome("XDG_CONFIG_HOME", scratch.path());
    app.setActivationPolicy(ActivationPolicy::regular);
    const auto host = PLHost::init();
    const auto view = attachDesktopView(host);
    app.setDelegate(host.get());
    view->installMenu();
    view->installWindow();
    ASSERT_TRUE(settleUntil([] { return embeddedTrayIcon() != nullptr; }))
        << "the icon never showed in the tray";
    QWidget* icon = embeddedTrayIcon();
    EXPECT_TRUE(app.hasVisibleTrayIcon());

    const std::vector<ToolTipCase> cases = {
        {PREPARING, "Pelmora — starting\nPelmora — 起動しています"},
        {STARTING_CORE, "Pelmora — starting Pelmora Core\nPelmora — Pelmora Core を起動しています"},
        {CHECKING, "Pelmora — checking the local service\nPelmora — サービスを確認しています"},
        {CORE_READY, "Pelmora — checking the local service\nPelmora — サービスを確認しています"},
        {UNPROVISIONED,
         "Pelmora — running, write access not set up\nPelmora — 動作中（書き込みアクセス未設定）"},
        {ERROR, "Pelmora — cannot start\nPelmora — 起動できません"},
        {STOPPING, "Pelmora — stopping\nPelmora — 終了しています"},
        {READY, "Pelmora — ready\nPelmora — 準備完了"},
    };
    for (const ToolTipCase& c : cases) {
        host->setState(c.state);
        EXPECT_EQ(hoverText(icon, c.text).toStdString(), c.text.toStdString())
            << PLStateName(c.state).toStdString();
    }
    const QRect corner = QGuiApplication::primaryScreen()->geometry().adjusted(1280 - 420, 0, 0, 300 - 800);
    saveScreen(corner, "tray-tooltip.png");

    // The menu a right click opens, as the tray's user sees it.
    QToolTip::hideText();
    const QPoint middle = icon->mapToGlobal(icon->rect().center());
    const ToolRun click = runTool(
        "xdotool", {"mousemove", std::to_string(middle.x()), std::to_string(middle.y()), "click", "3"});
    ASSERT_EQ(click.status, 0) << click.error;
    ASSERT_TRUE(settleUntil([] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->windowHandle() && menu->windowHandle()->isExposed();
    }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList titles;
    // What the menu shows; READY, so write access exists and can be set up again.
    for (const QAction* action : menu->actions()) {
        if (action->isVisible()) titles << (action->isSeparator() ? "---" : action->text());
    }
    EXPECT_EQ(titles,
              (QStringList{"Show Status / 状態を表示", "Open Control Center / コントロールセンターを開く",
                           "Set Up Write Access Again… / 書き込みアクセスを設定し直す…", "---",
                           "Start Pelmora at Login / ログイン時に Pelmora を起動", "---",
                           "Quit Pelmora / Pelmora を終了"}));
    EXPECT_TRUE(corner.contains(menu->geometry())) << "the menu opens at the icon";
    saveScreen(corner, "tray-menu.png");
    saveScreen(QGuiApplication::primaryScreen()->geometry(), "tray-screen.png");
    menu->close();
}

TEST(TrayOnAnXServer, TooltipFollowsTheStateAndTheMenuOpensAtTheIcon) {
    if (qEnvironmentVariableIsSet("PELMORA_TRAY_CHILD")) {
        followTheTrayOnAnXServer();
        return;
    }
    // This process already runs on the offscreen platform, so the test runs itself again in a child.
    const VirtualDisplay display(VirtualDisplay::Tray::xembed);
    ASSERT_TRUE(display.started()) << display.failure().toStdString();
    ASSERT_TRUE(QDir().mkpath(screenshots));
    for (const QString& shot : shots) QFile::remove(screenshots + "/" + shot);
    const ToolRun run = display.runTest("TrayOnAnXServer.TooltipFollowsTheStateAndTheMenuOpensAtTheIcon",
                                        {"PELMORA_TRAY_CHILD=1", "PELMORA_HEADLESS"});
    EXPECT_EQ(run.status, 0) << run.output << run.error;
    for (const QString& shot : shots)
        EXPECT_TRUE(QFile::exists(screenshots + "/" + shot)) << shot.toStdString();
}

}  // namespace
