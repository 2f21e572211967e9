/*
 * Watches an X display over one xcb connection and times what a program's windows do there. The
 * constructor selects events on the root window, and the three public waits then read the same
 * event queue, each dropping the kinds it does not look for. waitForWindow therefore comes first:
 * it records the pings' target, without which longestRoundTrip has no window to ping. Each loop
 * empties the queue before it judges the deadline or sleeps again, and ends early once the
 * connection fails.
 */
#include "window_ping.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Both the pause between an answer and the next ping, and the longest sleep before going() is
// asked again while an answer is due.
constexpr std::chrono::milliseconds kPingInterval{2};

// xcb hands out replies and events allocated with malloc, so they must go back through free rather
// than delete.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Waits for the connection to have something to read, for at most the given time.
void waitForEvents(xcb_connection_t* connection, std::chrono::nanoseconds most) {
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    // A moment already past gives a negative span, which ppoll rejects; zero makes it a plain look
    // at the socket.
    most = std::max(most, std::chrono::nanoseconds{0});
    // Split into whole seconds and the rest: 2 ms becomes 0 s and 2,000,000 ns.
    const timespec timeout{static_cast<time_t>(most.count() / 1'000'000'000),
                           static_cast<long>(most.count() % 1'000'000'000)};
    ::ppoll(&readable, 1, &timeout, nullptr);
}

}  // namespace

WindowPing::WindowPing(const QString& display)
    : connection_(xcb_connect(display.toUtf8().constData(), nullptr)) {
    protocols_ = atom("WM_PROTOCOLS");
    ping_ = atom("_NET_WM_PING");
    pidProperty_ = atom("_NET_WM_PID");
    // A failed connection has no setup to read a root from. The atoms above are then
    // XCB_ATOM_NONE, since their replies are null.
    if (!usable()) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // Substructure: the map of each top-level window. Structure: the answers to pings, which a client
    // sends to the root window as the ping's protocol asks.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    // xcb only buffers requests; unflushed, the selection could reach the server after the window
    // was mapped.
    xcb_flush(connection_);
}

WindowPing::~WindowPing() {
    // xcb_connect returns an object even when it fails, and that too must be released here.
    xcb_disconnect(connection_);
}

xcb_atom_t WindowPing::atom(const char* name) const {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<uint32_t> WindowPing::windowPid(xcb_window_t window) const {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pidProperty_, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // One 32-bit item was asked for, so a usable answer is exactly 4 bytes. A window without the
    // property answers with format 0, and one already destroyed gives no reply.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

std::optional<Clock::time_point> WindowPing::waitForWindow(pid_t pid, Clock::time_point deadline) {
    while (usable()) {
        // Polling must go on until nothing is left: ppoll sees only the socket, not events that
        // xcb has already read into its queue, as it may while windowPid waits for its reply.
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            // Menus, tooltips and the like bypass the window manager and are not the program's
            // main window.
            if (mapped->override_redirect != 0) continue;
            if (const std::optional<uint32_t> owner = windowPid(mapped->window))
                mappedBy_.try_emplace(*owner, mapped->window, Clock::now());
        }
        // May be found on the first pass, with a time before this call, if an earlier wait for
        // another process recorded it.
        if (const auto found = mappedBy_.find(static_cast<uint32_t>(pid)); found != mappedBy_.end()) {
            target_ = found->second.first;
            return found->second.second;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        waitForEvents(connection_, deadline - now);
    }
    return std::nullopt;
}

bool WindowPing::viewable(xcb_window_t window) const {
    const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    // Viewable means that the window and all its ancestors are mapped, so an icon mapped inside an
    // unmapped tray does not count.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<Clock::time_point> WindowPing::waitForDocking(pid_t pid, Clock::time_point deadline) {
    // The root's substructure tells of the move out of it; the icon's own structure, of its map inside
    // the tray, which may come before or after we listen to it, so its state is read once we do.
    xcb_window_t icon = XCB_NONE;
    while (usable()) {
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_REPARENT_NOTIFY && icon == XCB_NONE) {
                const auto* moved = reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get());
                // A move back to the root is no docking. A window without a pid compares unequal
                // to any pid and is passed over too.
                if (moved->parent == root_ || windowPid(moved->window) != static_cast<uint32_t>(pid))
                    continue;
                icon = moved->window;
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(connection_, icon, XCB_CW_EVENT_MASK, &mask);
                // The server handles requests in order, so this state is read after the selection
                // above took effect, and a later map arrives as an event.
                if (viewable(icon)) return Clock::now();
            } else if (type == XCB_MAP_NOTIFY && icon != XCB_NONE &&
                       reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window == icon &&
                       viewable(icon)) {
                return Clock::now();
            }
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        waitForEvents(connection_, deadline - now);
    }
    return std::nullopt;
}

double WindowPing::longestRoundTrip(const std::function<bool()>& going) {
    double longest = 0;
    bool waiting = false;
    Clock::time_point sentAt;
    Clock::time_point nextPing = Clock::now();
    while (going() && usable()) {
        // One ping is out at a time, so a 120 ms stall shows as one round trip of about 120 ms,
        // not as many overlapping ones.
        if (!waiting && Clock::now() >= nextPing) {
            xcb_client_message_event_t ping{};
            ping.response_type = XCB_CLIENT_MESSAGE;
            ping.format = 32;
            ping.window = target_;
            ping.type = protocols_;
            ping.data.data32[0] = ping_;
            ping.data.data32[1] = ++pings_;  // the time field: any value comes back as sent
            ping.data.data32[2] = target_;
            // With an empty event mask the server delivers the message to the client that created
            // the window.
            xcb_send_event(connection_, 0, target_, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&ping));
            xcb_flush(connection_);
            sentAt = Clock::now();
            waiting = true;
        }
        waitForEvents(connection_, waiting ? kPingInterval : nextPing - Clock::now());
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
            // The top bit marks events sent by another client, as the answers are: 161 & 0x7f is
            // 33, XCB_CLIENT_MESSAGE.
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            // pings_ keeps counting across calls. If the last call ended with ping 7 unanswered,
            // its late answer fails on waiting before ping 8 goes out, and on the number after.
            if (answer->type != protocols_ || answer->data.data32[0] != ping_ ||
                answer->data.data32[1] != pings_ || !waiting) {
                continue;
            }
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, millisecondsBetween(sentAt, now));
            waiting = false;
            nextPing = now + kPingInterval;
        }
    }
    // Without this, a stall that outlasts going() would leave no trace in the result.
    if (waiting) longest = std::max(longest, millisecondsBetween(sentAt, Clock::now()));
    return longest;
}
