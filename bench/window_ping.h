#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "bench_runs.h"

// Times the stalls of a program's main thread from outside, as a window manager notices them: it sends
// _NET_WM_PING to the program's window every couple of milliseconds and times each answer, which a Qt
// program sends from its main thread. The longest round trip is the longest stall the window showed.
// It also tells when a program's tray icon docks in an XEmbed tray, which moves the icon's window from
// the root window into one of its own and shows it there.
class WindowPing {
  public:
    // Connects to the display and watches for windows mapped from now on.
    explicit WindowPing(const QString& display);
    ~WindowPing();
    WindowPing(const WindowPing&) = delete;
    WindowPing& operator=(const WindowPing&) = delete;

    bool usable() const { return xcb_connection_has_error(connection_) == 0; }
    // Waits until the process maps a top-level window, which is pinged from then on; when, or none by
    // the deadline.
    std::optional<Clock::time_point> waitForWindow(pid_t pid, Clock::time_point deadline);
    // Waits until a window of the process has been moved into the tray and is viewable there; when, or
    // none by the deadline.
    std::optional<Clock::time_point> waitForDocking(pid_t pid, Clock::time_point deadline);
    // Pings the window for as long as going() holds; the longest round trip in ms, a ping still
    // unanswered at the end counting until then.
    double longestRoundTrip(const std::function<bool()>& going);

  private:
    xcb_atom_t atom(const char* name) const;
    std::optional<uint32_t> windowPid(xcb_window_t window) const;
    bool viewable(xcb_window_t window) const;

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_window_t target_ = 0;
    // The first top-level window that each process mapped, and when it was seen: a wait for one
    // process's window keeps what it reads of the others'.
    std::map<uint32_t, std::pair<xcb_window_t, Clock::time_point>> mappedBy_;
    xcb_atom_t protocols_;
    xcb_atom_t ping_;
    xcb_atom_t pidProperty_;
    uint32_t pings_ = 0;
};
