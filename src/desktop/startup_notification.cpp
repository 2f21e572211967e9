/*
 * Sends three things about one window over the X11 connection: the launch's id as a property, an
 * activation request to the root window, and the startup message that ends the launch, cut into
 * client messages. The property goes first, so the window already carries the id when the request
 * is handled. A flush at the end pushes out what is still queued; without a connection or a window
 * nothing is sent.
 */
#include "desktop/startup_notification.h"

#include <QWidget>

#include <algorithm>
#include <array>
#include <cstring>

#include "desktop/x11_connection.h"

namespace {

// A client message's data carries this much of a startup notification message at a time.
constexpr size_t kMessagePiece = 20;

// The launch's time from an id such as "launcher-12-host-app-0_TIME3426"; none when it names none.
uint32_t launchTime(const QByteArray& startupId) {
    // The last match counts, as the launcher's own part of the id may hold the same text. The
    // sample id gives 3426; digits that do not parse or overflow 32 bits give XCB_CURRENT_TIME.
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0) return XCB_CURRENT_TIME;
    bool ok = false;
    const uint32_t time = startupId.mid(at + 5).toUInt(&ok);
    return ok ? time : XCB_CURRENT_TIME;
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, const xcb_client_message_event_t& message,
                uint32_t eventMask) {
    // xcb_send_event reads 32 bytes from the pointer it is given, hence a buffer of that size.
    std::array<char, 32> event{};
    std::memcpy(event.data(), &message, sizeof(message));
    xcb_send_event(connection, 0, root, eventMask, event.data());
}

}  // namespace

void activateWithStartupId(QWidget* window, const QByteArray& startupId) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window == nullptr) return;
    const auto windowId = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, windowId,
                        internAtom(connection, "_NET_STARTUP_ID"), internAtom(connection, "UTF8_STRING"), 8,
                        static_cast<uint32_t>(startupId.size()), startupId.constData());

    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = windowId;
    activate.type = internAtom(connection, "_NET_ACTIVE_WINDOW");
    // From an application, at the launch's time.
    activate.data.data32[0] = 1;
    activate.data.data32[1] = launchTime(startupId);
    sendToRoot(connection, root, activate,
               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);

    // "remove: ID=…", with its NUL, in pieces: the first of type _NET_STARTUP_INFO_BEGIN.
    QByteArray id = startupId;
    // Backslashes are doubled first; in the other order those just added before quotes would be
    // doubled too.
    id.replace('\\', "\\\\").replace('"', "\\\"");
    const QByteArray text = "remove: ID=\"" + id + "\"" + '\0';
    xcb_client_message_event_t piece{};
    piece.response_type = XCB_CLIENT_MESSAGE;
    piece.format = 8;
    piece.window = windowId;
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    // A text of 45 bytes goes out as 20, 20 and 5; clearing the data each time keeps the previous
    // piece's bytes out of the last one's tail.
    for (qsizetype at = 0; at < text.size(); at += kMessagePiece) {
        piece.type = at == 0 ? begin : more;
        std::memset(piece.data.data8, 0, kMessagePiece);
        std::memcpy(piece.data.data8, text.constData() + at,
                    std::min<size_t>(kMessagePiece, static_cast<size_t>(text.size() - at)));
        sendToRoot(connection, root, piece, XCB_EVENT_MASK_PROPERTY_CHANGE);
    }
    xcb_flush(connection);
}
