#pragma once

#include <QPointer>

#include <atomic>
#include <memory>
#include <vector>

#include "desktop/desktop_application.h"
#include "ui/host_commands.h"
#include "ui/host_view.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;
class RunningNotice;
class Spinner;

// The host on a desktop: the status window that follows the state, its sheets (write access, details),
// the application's menu and the tray icon's. What the user does there goes to the host.
class DesktopView final : public HostView,
                          public DesktopDelegate,
                          public std::enable_shared_from_this<DesktopView> {
  public:
    // A view that hands what the user does to host, which it holds only weakly; the host keeps the view.
    static std::shared_ptr<DesktopView> create(const std::shared_ptr<HostCommands>& host);
    ~DesktopView() override;

    // --- menus ---
    void installMenu() override;
    QMenu* makeTrayMenu() override;
    void applicationTrayClicked() override;
    void startAtLoginFromMenu();
    // Offered in both menus once write access exists.
    void setUpWriteAccessAgainFromMenu();

    // --- status window ---
    void installWindow() override;
    void present(const Presentation& shown, const QString& trayToolTip) override;
    void showWindow() override;
    void showWindowUnlessATrayComes() override;
    bool tookOverFromAnotherVersion() const override;
    void requestAttention() override;
    void detailsFromButton();
    void windowClosed();

    // --- write access ---
    void askForPassphrase(PassphraseSheet sheet) override;

    // --- for tests ---
    // The status window, whose controls a test finds by their names; null before installWindow().
    QWidget* windowForTests() const;
    // Destroys the status window, as the end of a test's host does.
    void destroyWindowForTests();

  private:
    // The window's headline, detail and spinner; its row of buttons.
    void makeTexts();
    QHBoxLayout* makeButtonRow();
    explicit DesktopView(const std::shared_ptr<HostCommands>& host);
    // The items of both menus that depend on the host, made to say what is so now.
    void addStartAtLoginItem(QMenu* menu, const QString& title);
    void addSetUpAgainItem(QMenu* menu, const QString& title);
    void markStartAtLogin();
    void offerSetUpAgain(bool offered);
    // The button that the state asks the user to press first.
    QPushButton* primaryButton(const Presentation& shown) const;

    // The status window and its controls, made by installWindow().
    std::atomic<QWidget*> window{nullptr};
    QLabel* headline = nullptr;
    QLabel* detail = nullptr;
    Spinner* spinner = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* setUpButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* detailsButton = nullptr;
    QPushButton* quitButton = nullptr;
    std::weak_ptr<HostCommands> host_;
    // The primary button that last took the focus.
    QPushButton* focusedPrimary_ = nullptr;
    std::unique_ptr<RunningNotice> runningNotice_;
    // A panel that shows the tray's menu over D-Bus lays it out as it read it before the menu opens,
    // and does not make room for an item that appears as it opens: the items that depend on the host
    // change when what they follow changes, never on the menu's opening.
    std::vector<QPointer<QAction>> startAtLoginItems_;
    std::vector<QPointer<QAction>> setUpAgainItems_;
    bool setUpAgainOffered_ = false;
    // The write-access sheet while it is open: there is one at a time, however it was asked for.
    QPointer<QDialog> writeAccessSheet_;
};
