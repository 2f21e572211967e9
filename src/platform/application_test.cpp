/*
 * Checks how the application ends, hides and reopens by way of its delegate. The fixture plugs a
 * recording delegate and a recording endProcess into the application from
 * interactiveApplication(). A call to terminate() or reopen() then leaves its trace in the
 * delegate's counters, and an end leaves its status in ends, where the tests compare them.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "platform/application.h"
#include "support/interactive_app.h"

namespace {

// A delegate that answers quit requests as told and counts what it was asked.
class RecordingDelegate : public ApplicationDelegate {
  public:
    TerminateReply reply = TerminateReply::now;
    int terminateRequests = 0;
    int reopens = 0;
    bool hadVisibleWindows = false;

    void applicationDidFinishLaunching() override {}
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
        ++reopens;
        hadVisibleWindows = hasVisibleWindows;
        return false;
    }
    bool applicationSupportsSecureRestorableState() override { return true; }
    TerminateReply applicationShouldTerminate() override {
        ++terminateRequests;
        return reply;
    }
    void applicationReplacedBy(const QString&) override {}
};

// The application with a recording delegate; ends are counted instead of ending the test process.
struct TerminationThreads : ::testing::Test {
    DesktopApplication& app = interactiveApplication();
    RecordingDelegate delegate;
    std::vector<int> ends;

    TerminationThreads() {
        app.setDelegate(&delegate);
        app.endProcess = [this](int status) { ends.push_back(status); };
    }
    ~TerminationThreads() override {
        // Turns down a request that is still pending, say after a test that stopped early. The
        // delegate is a member of this fixture, so the application must let go of it before it is
        // destroyed.
        app.replyToApplicationShouldTerminate(false);
        app.setDelegate(nullptr);
    }
};

TEST_F(TerminationThreads, NowEndsAtOnceAndCancelNever) {
    app.terminate();
    EXPECT_EQ(ends, std::vector<int>{0});
    delegate.reply = TerminateReply::cancel;
    app.terminate();
    EXPECT_EQ(ends, std::vector<int>{0});
    EXPECT_FALSE(app.terminationPending());
}

TEST_F(TerminationThreads, LaterWaitsForTheSingleReply) {
    delegate.reply = TerminateReply::later;
    app.terminate();
    // A second request while the first one waits: the single reply below must still give one end,
    // not two.
    app.terminate();
    EXPECT_EQ(delegate.terminateRequests, 2) << "each request still asks the delegate";
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(app.terminationPending());
    app.replyToApplicationShouldTerminate(true);
    EXPECT_EQ(ends, std::vector<int>{0});
    app.replyToApplicationShouldTerminate(true);
    EXPECT_EQ(ends, std::vector<int>{0}) << "a reply with nothing pending does nothing";
}

TEST_F(TerminationThreads, ReopenAsksTheDelegate) {
    app.reopen();
    app.reopen();
    EXPECT_EQ(delegate.reopens, 2);
}

TEST_F(TerminationThreads, HideLeavesTheTrayIconAndAReopenShowsWhatItHid) {
    QWidget window;
    window.show();
    auto* sheet = new QDialog(&window);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    // The tray icon's own window is made like this one: it bypasses the window manager.
    QWidget trayIcon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIcon.show();
    QWidget closed;

    app.hide();
    EXPECT_TRUE(window.isHidden());
    EXPECT_TRUE(sheet->isHidden());
    EXPECT_TRUE(trayIcon.isVisible());

    app.reopen();
    EXPECT_EQ(delegate.reopens, 1);
    // Both windows were hidden just before the reopen, yet the delegate has to hear true: what
    // Hide took away counts as visible.
    EXPECT_TRUE(delegate.hadVisibleWindows);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(closed.isHidden()) << "only what Hide hid comes back";

    // Bringing a window forward shows the rest of what Hide hid; a sheet closed meanwhile stays gone.
    app.hide();
    const QPointer<QDialog> gone = new QDialog(&window);
    gone->show();
    // This Hide finds the new dialog, while window and sheet are hidden already. It must add to
    // what the first Hide remembered, or the sheet would not return below.
    app.hide();
    delete gone;
    window.show();
    app.activateIgnoringOtherApps();
    EXPECT_TRUE(sheet->isVisible());

    // Hidden by hand, not by Hide, so the reopen brings neither back.
    window.hide();
    sheet->hide();
    app.reopen();
    EXPECT_FALSE(delegate.hadVisibleWindows) << "the tray icon is not a window of the application";
}

}  // namespace
