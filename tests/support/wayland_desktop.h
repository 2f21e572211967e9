#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/other_account.h"
#include "support/run_tool.h"

// A Wayland desktop of the test's own: a session bus and a headless sway, and on demand a panel (a
// StatusNotifier watcher and a notification server). Its programs, and whatever the test runs in it,
// run as a scratch account when this process is root (sway refuses root), else as this user.
class WaylandDesktop {
  public:
    WaylandDesktop();
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    bool started() const { return failure_.isEmpty(); }
    const QString& failure() const { return failure_; }

    // What a program of this session runs with: its display, runtime folder and session bus, and
    // nothing of the desktop the tests may be run from.
    QStringList environment() const;
    // The command line that runs program with arguments as the session's account.
    QStringList command(const QString& program, const QStringList& arguments = {}) const;
    // Hands path and everything below it to the session's account; false when that failed.
    bool take(const QString& path) const;

    // The panel: with a StatusNotifier watcher (a tray) or without one, and a notification server.
    enum class Tray { statusNotifier, none };
    bool startPanel(Tray tray);
    void stopPanel();
    // Waits up to seconds for a line of the panel that starts with prefix, after those already taken;
    // the line, or empty.
    QString waitForPanelLine(const QString& prefix, double seconds);

    // A method call on the session bus, as gdbus makes it: its answer in GVariant text.
    ToolRun call(const QString& destination, const QString& path, const QString& method,
                 const QStringList& arguments = {}) const;

    // The windows that sway shows, as its tree has them.
    struct View {
        QString title;
        QString appId;
        bool focused = false;
    };
    std::vector<View> views() const;
    bool waitForView(const QString& appId, bool present, double seconds) const;
    bool waitForFocus(const QString& appId, double seconds) const;
    // A sway command, as swaymsg runs it.
    ToolRun sway(const QStringList& command) const;
    // Types at the focused window through a virtual keyboard, as wtype takes its arguments.
    ToolRun type(const QStringList& arguments) const;
    // A fresh activation token from the compositor, as a launcher gets one; empty when none came.
    QString activationToken() const;
    // Starts another application's window, which takes the focus.
    bool startOtherWindow(const QString& title);

  private:
    ToolRun runAsSession(const QString& program, const QStringList& arguments) const;
    std::shared_ptr<ChildProcess> launch(const QString& program, const QStringList& arguments,
                                         const QString& outputFile, const QStringList& extra = {}) const;

    std::unique_ptr<ScratchAccount> account_;
    QString folder_;
    QString failure_;
    QString waylandDisplay_;
    QString swaySocket_;
    std::shared_ptr<ChildProcess> bus_;
    std::shared_ptr<ChildProcess> sway_;
    std::shared_ptr<ChildProcess> panel_;
    std::shared_ptr<ChildProcess> otherWindow_;
    QString panelOutput_;
    int panelLinesTaken_ = 0;
};
