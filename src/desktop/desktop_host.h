#pragma once

#include <atomic>
#include <memory>

#include "desktop/desktop_application.h"
#include "host/host.h"

class QLabel;
class QPushButton;
class QWidget;
class Spinner;

// The host on a desktop: the status window that follows the state, its sheets (write access, details),
// the application's menu and the tray icon's.
class PLDesktopHost final : public PLHost, public DesktopDelegate {
  public:
    static std::shared_ptr<PLDesktopHost> init();
    ~PLDesktopHost() override;

    // --- fields ---
    std::atomic<QWidget*> window{nullptr};
    QLabel* headline = nullptr;
    QLabel* detail = nullptr;
    Spinner* spinner = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* setUpButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* detailsButton = nullptr;

    // --- menus ---
    void installMenu() override;
    QMenu* applicationDockMenu() override;
    void openFromMenu();
    void showStatusFromMenu();
    void startAtLoginFromMenu();

    // --- status window ---
    void installWindow() override;
    void present() override;
    void showWindow() override;
    void detailsFromButton();

    // --- write access ---
    void setUpFromButton();
    void askForWriteAccess();

  protected:
    void requestAttentionOnScreen() override;

  private:
    PLDesktopHost() = default;
};
