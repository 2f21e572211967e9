#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/run_tool.h"

// A private X server (Xvfb) for tests of the interactive host, with an XEmbed system tray (trayer) on it
// when asked for one. Both end with the object. Input comes from xdotool, through the server's XTEST
// extension, so the host sees what a user's mouse and keyboard would make.
class VirtualDisplay {
  public:
    enum class Tray { none, xembed };
    explicit VirtualDisplay(Tray tray);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Whether the server and the tray asked for are up; why not in failure().
    bool started() const { return failure_.isEmpty(); }
    QString failure() const { return failure_; }
    // ":N"
    QString name() const { return name_; }
    // What a Qt program needs to run on this server ("KEY=value"; a bare "KEY" is to be removed).
    QStringList environment() const;

    ToolRun xdotool(const std::vector<std::string>& arguments) const;
    // Runs one test of the running test program again, in a child that shows on this display.
    ToolRun runTest(const std::string& name, const QStringList& extraEnvironment = {}) const;
    // The windows that are mapped and viewable whose name matches the regular expression, e.g.
    // "^Pelmora$" for the status window.
    std::vector<std::string> visibleWindows(const std::string& namePattern) const;
    // The windows of a program (by its class, "^Pelmora$") that are mapped and viewable: its windows,
    // menus and tooltips, and its tray icon.
    std::vector<std::string> visibleWindowsOf(const std::string& className) const;
    // Waits up to seconds until the number of windows named as namePattern asks is count.
    bool waitForVisibleWindows(const std::string& namePattern, size_t count, double seconds) const;
    // The icons that show in the tray now: the viewable windows embedded in its panel.
    std::vector<std::string> trayIcons() const;
    // The text that a property of the window holds (a UTF8_STRING or STRING one); empty when it has none.
    std::string windowText(const std::string& window, const char* property) const;
    // Asks the window to close, as a window manager does when its close button is clicked.
    bool closeWindow(const std::string& window) const;
    // Ends the X server now, as when a session's display goes away: its programs lose their connection.
    void endServer();
    // Whether a program holds the XEmbed system tray selection of the first screen.
    bool hasSystemTray() const;
    // Starts the tray now, as a panel that starts after the programs of a session; false when it did
    // not take the tray, with the reason in failure().
    bool startTray();

  private:
    QString name_;
    QString failure_;
    std::shared_ptr<ChildProcess> server_;
    std::shared_ptr<ChildProcess> tray_;
};
