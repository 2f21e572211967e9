#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Delivers one POSIX signal as an event on the main thread. The installed handler only writes the
// signal's number to a pipe, so the signal's default action never runs; the handler given here runs
// later, from the event loop. Sources live as long as the process.
class SignalSource : public QObject {
    Q_OBJECT
  public:
    SignalSource(int signalNumber, std::function<void()> handler);
    ~SignalSource() override;

  private:
    std::function<void()> handler_;
    QSocketNotifier* notifier_ = nullptr;
    int readFd_ = -1;
};
