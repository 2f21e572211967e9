/*
 * Sends one desktop notification over the session bus and turns the user's answer into one of two
 * callbacks. show asks the server what it can do, that answer leads to notify, and the reply to
 * notify brings the id by which later signals are matched. The calls do not block, so their
 * answers need a running event loop.
 */
#include "desktop/running_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

const char* const kSummary = "Pelmora is still running / Pelmora は実行中です";
const char* const kBody =
    "Closing its window does not quit Pelmora, and this desktop has no tray for its icon. Open Pelmora "
    "again to see its window, where Quit ends it.\n\n"
    "ウィンドウを閉じても Pelmora は終了しません。このデスクトップにはアイコンを置くトレイがありません。"
    "もう一度 Pelmora を開くとウィンドウが表示され、「Quit」で終了できます。";
const char* const kOpenAction = "open";
const char* const kQuitAction = "quit";

// The interface has the same name as the service, so kService serves for both.
QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

}  // namespace

RunningNotice::RunningNotice(std::function<void()> onOpen, std::function<void()> onQuit)
    : onOpen_(std::move(onOpen)), onQuit_(std::move(onQuit)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kService, QStringLiteral("ActivationToken"), this,
                SLOT(activationToken(uint, QString)));
}

void RunningNotice::show() {
    if (shown_) return;
    // Set before any answer arrives, so a second call during the wait sends nothing. It also stays
    // set when a call fails: there is no second try.
    shown_ = true;
    // Actions only where the server shows them; elsewhere they would be promised and never offered.
    auto* pending = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        const QDBusPendingReply<QStringList> capabilities = *answer;
        answer->deleteLater();
        if (capabilities.isValid()) notify(capabilities.value().contains(QStringLiteral("actions")));
    });
}

void RunningNotice::notify(bool withActions) {
    QStringList actions;
    if (withActions) {
        // The list alternates keys and labels. "default" is a click on the notification itself and
        // needs no label.
        actions = {QStringLiteral("default"),        QString(),
                   QString::fromLatin1(kOpenAction), QStringLiteral("Open Pelmora / Pelmora を開く"),
                   QString::fromLatin1(kQuitAction), QStringLiteral("Quit Pelmora / Pelmora を終了")};
    }
    QDBusMessage notification = call(QStringLiteral("Notify"));
    // The types matter, as they form the D-Bus signature: 0U is unsigned and replaces no earlier
    // notification, while -1 is signed and leaves the time on screen to the server.
    notification << QStringLiteral("Pelmora") << 0U << QStringLiteral("pelmora")
                 << QString::fromUtf8(kSummary) << QString::fromUtf8(kBody) << actions
                 << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("pelmora")}} << -1;
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notification), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        const QDBusPendingReply<uint> id = *answer;
        answer->deleteLater();
        if (id.isValid()) id_ = id.value();
    });
}

void RunningNotice::actionInvoked(uint id, const QString& action) {
    // The server's signals may concern other programs' notifications. With id_ at 7, a signal for
    // 8 is dropped; at 0, no id has arrived yet. Every action but "quit" opens, so "default" does
    // too.
    if (id_ == 0 || id != id_) return;
    if (action == QLatin1String(kQuitAction)) {
        onQuit_();
    } else {
        onOpen_();
    }
}

void RunningNotice::activationToken(uint id, const QString& token) {
    // Sent just before the action: the window it opens may then come forward.
    if (id_ != 0 && id == id_ && !token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}
