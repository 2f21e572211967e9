/*
 * Turns the D-Bus calls that a program makes to its desktop into lines on standard output, and
 * lets a test answer them. Tray registrations and notifications arrive as slot calls and leave
 * through say(), with the names and ids that a test needs to act on them. PanelControl works the
 * other way: it holds a pointer to the Notifications adaptor and makes that one emit, so a test's
 * call reaches the program as a user's click would.
 */
#pragma once

// The panel's objects on the session bus. Their methods, signals and properties carry the names of the
// D-Bus interfaces they serve.
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One line of what the panel was handed, on standard output.
void say(const QString& line);

// NOLINTBEGIN(readability-identifier-naming)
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
    // QtDBus fills in the trailing message itself; callers pass the service string alone. A caller
    // ":1.7" that passes "/Item" is recorded as ":1.7 /Item", while a bus name "a.b" becomes "a.b
    // /StatusNotifierItem".
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // A path alone names an object of the caller's own connection.
        const QString item =
            service.startsWith('/') ? message.service() + " " + service : service + " /StatusNotifierItem";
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
        // Actions alternate key and label: {"default", "Open", "later", "Later"} gives
        // "default,later". An unpaired last entry is dropped.
        for (qsizetype i = 0; i + 1 < actions.size(); i += 2) keys.append(actions[i]);
        // Ids start at 1, and each call takes a new one. Summary and keys go in with one arg()
        // call, so a "%3" within the summary stays as it is.
        say(QStringLiteral("notify %1 %2|%3").arg(++last_).arg(summary, keys.join(',')));
        return last_;
    }
    void CloseNotification(uint) {}
    // QtDBus sends the return value as the first output, ahead of the reference parameters.
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) const {
        vendor = QStringLiteral("Pelmora tests");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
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
    // Emitted on the other adaptor so that the signal carries its interface name,
    // org.freedesktop.Notifications. The id is passed on unchecked.
    void InvokeAction(uint id, const QString& key) { Q_EMIT notifications_->ActionInvoked(id, key); }

  private:
    Notifications* notifications_;
};
// NOLINTEND(readability-identifier-naming)
