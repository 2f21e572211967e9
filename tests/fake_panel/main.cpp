// What a desktop's panel does on the session bus, for the tests of the host on Wayland: a StatusNotifier
// watcher (with a host registered, so that Qt shows its tray icon over D-Bus) and a notification server
// with actions. It prints what it is handed, one line each: "item <service> <path>" and
// "notify <id> <summary>|<action keys>". Its "window <title>" mode shows another application's window.
#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

class Watcher final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    explicit Watcher(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QStringList registeredItems() const { return items_; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

  public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // A path alone names an object of the caller's own connection.
        const QString item = service.startsWith('/') ? message.service() + " " + service
                                                     : service + " /StatusNotifierItem";
        items_.append(item);
        say("item " + item);
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierHostRegistered();

  private:
    QStringList items_;
};

class Notifications final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    explicit Notifications(QObject* parent) : QDBusAbstractAdaptor(parent) {}

  public Q_SLOTS:
    QStringList GetCapabilities() const { return {"actions", "body"}; }
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&,
                const QStringList& actions, const QVariantMap&, int) {
        QStringList keys;
        for (qsizetype i = 0; i + 1 < actions.size(); i += 2) keys.append(actions[i]);
        say(QStringLiteral("notify %1 %2|%3").arg(++last_).arg(summary, keys.join(',')));
        return last_;
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& specification) const {
        vendor = QStringLiteral("Pelmora tests");
        version = QStringLiteral("1");
        specification = QStringLiteral("1.2");
        return QStringLiteral("fake panel");
    }

  Q_SIGNALS:
    void ActionInvoked(uint id, const QString& key);
    void NotificationClosed(uint id, uint reason);

  private:
    uint last_ = 0;
};

// What the tests ask of the panel as a user would of its notifications.
class PanelControl final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pelmora.tests.Panel")

  public:
    PanelControl(QObject* parent, Notifications* notifications)
        : QDBusAbstractAdaptor(parent), notifications_(notifications) {}

  public Q_SLOTS:
    void InvokeAction(uint id, const QString& key) { Q_EMIT notifications_->ActionInvoked(id, key); }

  private:
    Notifications* notifications_;
};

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
        std::fprintf(stderr, "fake panel: cannot take its names on the session bus\n");
        return 1;
    }
    if (watcher) Q_EMIT watcher->StatusNotifierHostRegistered();
    say(QStringLiteral("ready"));
    return QApplication::exec();
}

#include "main.moc"
