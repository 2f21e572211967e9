/*
 * Waits for a system tray to turn up and then runs the given callback once, from the event loop.
 * Two searches start in the constructor: one asks the status notifier watcher over D-Bus, the
 * other looks for the owner of the X screen's tray selection. Each subscribes to announcements
 * before it asks for the present state, so a tray appearing in between is not missed. Both end in
 * found(), where found_ lets only the first result through.
 */
#include "desktop/tray_watch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "desktop/x11_connection.h"

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The X screen that DISPLAY names (":0.1" is screen 1); each screen has a tray manager of its own.
int displayScreen() {
    const char* named = std::getenv("DISPLAY");
    const std::string_view display = named != nullptr ? named : "";
    const size_t colon = display.rfind(':');
    // The search starts at the colon so that dots in a host name don't count: "a.b:0.1" gives
    // screen 1, "a.b:0" gives 0.
    const size_t dot = display.find('.', colon == std::string_view::npos ? 0 : colon);
    return dot == std::string_view::npos ? 0 : std::atoi(std::string(display.substr(dot + 1)).c_str());
}

}  // namespace

TrayWatch::TrayWatch(std::function<void()> onTray) : onTray_(std::move(onTray)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        serviceWatcher_ =
            new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(serviceWatcher_, &QDBusServiceWatcher::serviceRegistered, this,
                &TrayWatch::askStatusNotifierWatcher);
        // A watcher may be there before any panel shows what it holds.
        bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(askStatusNotifierWatcher()));
        // Queued, so the first question goes out once the event loop runs, after the constructor
        // is done.
        QMetaObject::invokeMethod(this, &TrayWatch::askStatusNotifierWatcher, Qt::QueuedConnection);
    }
    watchXEmbedManager();
}

TrayWatch::~TrayWatch() {
    // The application may already be gone by now, in which case there is no filter list to leave.
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

// Runs at the start and again on each D-Bus signal. An error or a false reply changes nothing; the
// next signal asks again.
void TrayWatch::askStatusNotifierWatcher() {
    if (found_) return;
    QDBusMessage ask = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        call->deleteLater();
        if (reply.isValid() && reply.value().variant().toBool()) found();
    });
}

void TrayWatch::watchXEmbedManager() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) return;
    managerAtom_ = internAtom(connection, QByteArrayLiteral("MANAGER"));
    traySelection_ = internAtom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen()));
    if (managerAtom_ == XCB_ATOM_NONE || traySelection_ == XCB_ATOM_NONE) return;
    QCoreApplication::instance()->installNativeEventFilter(this);
    // A manager announces itself to the root window's structure listeners; Qt usually listens there
    // already, and adding the mask keeps whatever else it listens for.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Stops at the last screen when DISPLAY names one too high: with two screens, ":0.5" ends at
    // screen 1.
    for (int index = displayScreen(); index > 0 && screens.rem > 1; --index) xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, screen->root),
                                        nullptr),
        &std::free);
    if (attributes) {
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // This only queues the request; waiting for the owner's reply below also flushes it to the
        // server.
        xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, traySelection_),
                                      nullptr),
        &std::free);
    if (owner && owner->owner != XCB_WINDOW_NONE) found();
}

bool TrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as a manager's announcement is: 161 & 0x7f
    // is 33, a client message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // The second data word names the selection taken, so a manager for another screen's tray
    // doesn't match.
    if (client->type == managerAtom_ && client->format == 32 && client->data.data32[1] == traySelection_)
        found();
    // False even on a match, so Qt still handles the event.
    return false;
}

void TrayWatch::found() {
    if (found_) return;
    found_ = true;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    // Queued because found() can run inside the constructor or the event filter; with this as
    // context, the call is dropped if the watch is destroyed first.
    QMetaObject::invokeMethod(this, onTray_, Qt::QueuedConnection);
}
