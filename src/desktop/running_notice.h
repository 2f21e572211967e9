#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The desktop notification that says Pelmora keeps running when its window closes on a desktop with no
// tray, and how to get back or quit; shown once in the host's life. Where the notification server offers
// actions, the notification has "Open Pelmora" and "Quit Pelmora" on it.
class RunningNotice final : public QObject {
    Q_OBJECT
  public:
    RunningNotice(std::function<void()> onOpen, std::function<void()> onQuit);
    void show();

  private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void activationToken(uint id, const QString& token);

  private:
    void notify(bool withActions);

    std::function<void()> onOpen_;
    std::function<void()> onQuit_;
    bool shown_ = false;
    uint id_ = 0;
};
