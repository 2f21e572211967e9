// What a desktop's panel does on the session bus, for the tests of the host on Wayland: a StatusNotifier
// watcher (with a host registered, so that Qt shows its tray icon over D-Bus) and a notification server
// with actions. It prints what it is handed, one line each: "item <service> <path>" and
// "notify <id> <summary>|<action keys>". Its "window <title>" mode shows another application's window.
#include "panel.h"

#include <QApplication>
#include <QDBusConnection>
#include <QWidget>

#include <cstdio>

void say(const QString& line) {
    static_cast<void>(std::printf("%s\n", line.toUtf8().constData()));
    static_cast<void>(std::fflush(stdout));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("window")) {
        QGuiApplication::setDesktopFileName(QStringLiteral("another-application"));
        QWidget window;
        window.setWindowTitle(arguments.value(2));
        window.resize(480, 320);
        window.show();
        return QApplication::exec();
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    QObject notificationsObject;
    auto* notifications = new Notifications(&notificationsObject);
    new PanelControl(&notificationsObject, notifications);
    // Without a tray, a panel such as GNOME's shows notifications only.
    const bool tray = !arguments.contains(QStringLiteral("--no-watcher"));
    QObject watcherObject;
    auto* watcher = tray ? new Watcher(&watcherObject) : nullptr;
    if ((tray && (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcherObject) ||
                  !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notificationsObject) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        static_cast<void>(std::fprintf(stderr, "fake panel: cannot take its names on the session bus\n"));
        return 1;
    }
    if (watcher) Q_EMIT watcher->StatusNotifierHostRegistered();
    say(QStringLiteral("ready"));
    return QApplication::exec();
}
