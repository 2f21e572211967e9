#pragma once

#include <QPointer>

#include <atomic>
#include <memory>

#include "desktop/desktop_application.h"
#include "ui/host_commands.h"
#include "ui/host_view.h"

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

    // --- fields ---
    std::atomic<QWidget*> window{nullptr};
    QLabel* headline = nullptr;
    QLabel* detail = nullptr;
    Spinner* spinner = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* setUpButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* detailsButton = nullptr;
    QPushButton* quitButton = nullptr;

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
    void requestAttention() override;
    void detailsFromButton();
    void windowClosed();

    // --- write access ---
    void askForPassphrase(PassphraseSheet sheet) override;

  private:
    // The window's headline, detail and spinner; its row of buttons.
    void makeTexts();
    QHBoxLayout* makeButtonRow();
    explicit DesktopView(const std::shared_ptr<HostCommands>& host);

    std::weak_ptr<HostCommands> host_;
    // The primary button that last took the focus.
    QPushButton* focusedPrimary_ = nullptr;
    std::unique_ptr<RunningNotice> runningNotice_;
    // The write-access sheet while it is open: there is one at a time, however it was asked for.
    QPointer<QDialog> writeAccessSheet_;
};
