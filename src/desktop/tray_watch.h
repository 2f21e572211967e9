#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>

class QDBusServiceWatcher;

// Tells once that a system tray is there to show an icon: a StatusNotifier host on the session bus, or
// an XEmbed tray manager on the X server. Until then the application makes no tray icon, because Qt
// chooses between the two kinds once, at the first icon, for the life of the process: an icon made
// before a panel that starts later would never show there.
class TrayWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
  public:
    // onTray runs on the main thread, never from within this constructor.
    explicit TrayWatch(std::function<void()> onTray);
    ~TrayWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private Q_SLOTS:
    void askStatusNotifierWatcher();

  private:
    void watchXEmbedManager();
    void found();

    std::function<void()> onTray_;
    bool found_ = false;
    QDBusServiceWatcher* serviceWatcher_ = nullptr;
    // The X server's MANAGER message and the selection that the screen's tray manager owns.
    uint32_t managerAtom_ = 0;
    uint32_t traySelection_ = 0;
};
