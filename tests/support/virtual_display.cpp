/*
 * Runs Xvfb, and trayer when asked, as child processes and looks at what shows on that display.
 * The constructor must learn the display number before anything else can work, since name_ goes
 * into each connection and each tool's environment. Searches by name or class go through xdotool,
 * while properties, tray contents and close requests use a short-lived xcb connection of their
 * own. Window ids travel between these methods as decimal strings. An empty failure_ is what
 * counts as started.
 */
#include "support/virtual_display.h"

#include <signal.h>
#include <xcb/xcb.h>

#include <QFile>
#include <QTemporaryFile>

#include <cstdlib>
#include <cstring>

#include "support/file_facts.h"
#include "support/host_bundle.h"

namespace {

// The text of a launch error is dropped, so callers learn of a failure from the null pointer
// alone.
std::shared_ptr<ChildProcess> launchQuietly(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            const QStringList& environment) {
    ChildOptions options;
    options.executable = program;
    options.searchPath = true;
    options.arguments = arguments;
    for (const QString& entry : environment) options.environment.push_back(entry.toStdString());
    std::string error;
    return ChildProcess::launch(options, nullptr, &error);
}

// xdotool prints one id a line, and skipping empty parts keeps the final line break from adding an
// empty id: "4194307\n4194310\n" gives two. No output gives an empty list.
std::vector<std::string> windowsIn(const ToolRun& run) {
    std::vector<std::string> windows;
    for (const QString& line : QString::fromStdString(run.output).split('\n', Qt::SkipEmptyParts))
        windows.push_back(line.toStdString());
    return windows;
}

// A connection to the display for as long as it lives.
class Connection {
  public:
    // xcb_connect returns a connection object even when it fails, so usable() has to be asked
    // before any request, and the destructor disconnects in either case.
    explicit Connection(const QString& display)
        : connection_(xcb_connect(display.toUtf8().constData(), nullptr)) {}
    ~Connection() { xcb_disconnect(connection_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool usable() const { return xcb_connection_has_error(connection_) == 0; }
    xcb_connection_t* get() const { return connection_; }

    // The child ids lie inside the reply, so they are copied out before it is freed. A window that
    // has gone in the meantime gives no reply and so an empty list.
    std::vector<xcb_window_t> children(xcb_window_t window) const {
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        std::vector<xcb_window_t> found;
        if (reply) {
            const xcb_window_t* first = xcb_query_tree_children(reply);
            found.assign(first, first + xcb_query_tree_children_length(reply));
        }
        std::free(reply);
        return found;
    }

    // Viewable means that the window and all its ancestors are mapped; a mapped window inside an
    // unmapped parent does not count.
    bool viewable(xcb_window_t window) const {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool shown = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return shown;
    }

    // The 0 asks the server to create the atom if nobody has used the name yet, so XCB_ATOM_NONE
    // comes back only when the request fails.
    xcb_atom_t atom(const char* name) const {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

  private:
    xcb_connection_t* connection_;
};

}  // namespace

VirtualDisplay::VirtualDisplay(Tray tray) {
    // Xvfb picks a free display itself and writes its number to the descriptor named by -displayfd. It
    // must not reset when its last client leaves: while it resets, a program that connects is refused.
    QTemporaryFile numberFile;
    numberFile.open();
    // The shell is there to open descriptor 3 on the file, whose name arrives as $0 and so needs
    // no quoting. With exec the server takes the shell's place, and a later SIGTERM reaches Xvfb
    // itself.
    server_ =
        launchQuietly("/bin/sh",
                      {"-c", "exec Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>\"$0\"",
                       numberFile.fileName().toStdString()},
                      QStringList{"PATH=" + qEnvironmentVariable("PATH")});
    // Waits for the line break and not just for some text, or a half-written number could be
    // taken: "1" for display 12.
    if (!server_ ||
        !waitUntil([&] { return readAll(numberFile.fileName()).find('\n') != std::string::npos; }, 20)) {
        failure_ = "Xvfb did not start";
        return;
    }
    // "99\n" in the file becomes ":99". This has to precede startTray(), which passes the name on
    // as DISPLAY.
    name_ = ":" + QString::fromStdString(readAll(numberFile.fileName())).trimmed();
    if (tray == Tray::xembed) startTray();
}

// The length limit of 1024 counts 32-bit units, so up to 4096 bytes are read and longer text is
// cut. A property that the window lacks comes back with format 0, which the test for format 8
// turns into an empty string.
std::string VirtualDisplay::windowText(const std::string& window, const char* property) const {
    const Connection connection(name_);
    if (!connection.usable()) return {};
    const auto id = static_cast<xcb_window_t>(std::stoul(window));
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection.get(),
        xcb_get_property(connection.get(), 0, id, connection.atom(property), XCB_ATOM_ANY, 0, 1024), nullptr);
    std::string text;
    if (reply != nullptr && reply->format == 8) {
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return text;
}

bool VirtualDisplay::startTray() {
    // Its standard error goes into the failure, should it not take the tray.
    QTemporaryFile trayErrors;
    trayErrors.open();
    tray_ = launchQuietly("/bin/sh",
                          {"-c",
                           "exec trayer --edge top --align right --widthtype request --height 24 "
                           "--transparent false 2>\"$0\"",
                           trayErrors.fileName().toStdString()},
                          QStringList{"DISPLAY=" + name_, "PATH=" + qEnvironmentVariable("PATH")});
    if (!tray_) {
        failure_ = "trayer did not start";
    } else if (!waitUntil([this] { return hasSystemTray(); }, 20)) {
        // waitUntilExit() is reached only when the tray has ended already, so building the message
        // does not block. The error file is read here because it is deleted when this method
        // returns.
        failure_ = tray_->isRunning()
                       ? QStringLiteral("trayer did not take the tray")
                       : QStringLiteral("trayer ended (status %1)").arg(tray_->waitUntilExit());
        failure_ += ": " + QString::fromStdString(readAll(trayErrors.fileName())).trimmed();
    }
    return failure_.isEmpty();
}

// The tray goes before the server it is connected to. Either may be null, after a failed launch or
// when no tray was asked for.
VirtualDisplay::~VirtualDisplay() {
    for (const auto& child : {tray_, server_}) {
        if (!child) continue;
        child->signal(SIGTERM);
        child->waitUntilExit();
    }
}

// Returns once the server has exited. The name stays, so later queries fail to connect and report
// empty or false.
void VirtualDisplay::endServer() {
    if (!server_) return;
    server_->signal(SIGTERM);
    server_->waitUntilExit();
}

QStringList VirtualDisplay::environment() const {
    // Only this server: nothing of the desktop the tests may be run from (its session bus, whose tray
    // would take the icon; its theme, fonts and scaling, which would change what is measured).
    return {"DISPLAY=" + name_,         "QT_QPA_PLATFORM=xcb",
            "WAYLAND_DISPLAY",          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
            "XDG_CURRENT_DESKTOP",      "XDG_SESSION_DESKTOP",
            "XDG_SESSION_TYPE",         "DESKTOP_SESSION",
            "KDE_FULL_SESSION",         "KDE_SESSION_VERSION",
            "GNOME_DESKTOP_SESSION_ID", "QT_QPA_PLATFORMTHEME",
            "QT_STYLE_OVERRIDE",        "QT_SCALE_FACTOR",
            "QT_SCREEN_SCALE_FACTORS",  "QT_FONT_DPI"};
}

ToolRun VirtualDisplay::xdotool(const std::vector<std::string>& arguments) const {
    return runTool("xdotool", arguments, {"DISPLAY=" + name_});
}

// The link in /proc leads to the binary now running, so the child is this same test program,
// narrowed by the filter to the named test.
ToolRun VirtualDisplay::runTest(const std::string& name, const QStringList& extraEnvironment) const {
    return runTool(QFile::symLinkTarget("/proc/self/exe").toStdString(), {"--gtest_filter=" + name},
                   environment() + extraEnvironment);
}

std::vector<std::string> VirtualDisplay::visibleWindows(const std::string& namePattern) const {
    return windowsIn(xdotool({"search", "--onlyvisible", "--name", namePattern}));
}

std::vector<std::string> VirtualDisplay::visibleWindowsOf(const std::string& className) const {
    return windowsIn(xdotool({"search", "--onlyvisible", "--class", className}));
}

// The count must match exactly, so 0 waits for the windows to disappear, and two windows do not
// satisfy a wait for one.
bool VirtualDisplay::waitForVisibleWindows(const std::string& namePattern, size_t count,
                                           double seconds) const {
    return waitUntil([&] { return visibleWindows(namePattern).size() == count; }, seconds);
}

std::vector<std::string> VirtualDisplay::trayIcons() const {
    std::vector<std::string> icons;
    const Connection connection(name_);
    if (!connection.usable()) return icons;
    // trayer's panel holds one socket window per client, and each socket the client's embedded icon.
    for (const std::string& panel : visibleWindows("^panel$")) {
        for (const xcb_window_t socket : connection.children(static_cast<xcb_window_t>(std::stoul(panel)))) {
            for (const xcb_window_t icon : connection.children(socket)) {
                if (connection.viewable(icon)) icons.push_back(std::to_string(icon));
            }
        }
    }
    return icons;
}

// Sends the WM_DELETE_WINDOW message of the WM_PROTOCOLS convention. With an empty event mask the
// server delivers it to the client that created the window. True means that the server accepted
// the event; the program may still keep its window open.
bool VirtualDisplay::closeWindow(const std::string& window) const {
    const Connection connection(name_);
    if (!connection.usable()) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(std::stoul(window));
    event.type = connection.atom("WM_PROTOCOLS");
    event.data.data32[0] = connection.atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so that the request has been carried out before the connection closes: a request still
    // in flight when its client leaves may be dropped.
    xcb_generic_error_t* error = xcb_request_check(
        connection.get(), xcb_send_event_checked(connection.get(), 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                 reinterpret_cast<const char*>(&event)));
    const bool sent = error == nullptr;
    std::free(error);
    return sent;
}

// The tray of screen N is whoever owns the selection _NET_SYSTEM_TRAY_SN, here screen 0.
// startTray() polls this to learn when trayer is ready.
bool VirtualDisplay::hasSystemTray() const {
    const Connection connection(name_);
    if (!connection.usable()) return false;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection.get(), xcb_get_selection_owner(connection.get(), connection.atom("_NET_SYSTEM_TRAY_S0")),
        nullptr);
    const bool owned = reply != nullptr && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}
