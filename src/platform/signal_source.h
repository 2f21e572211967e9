#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

// Delivers one POSIX signal as an event on the main thread. The installed handler only writes a byte
// to a pipe, so the signal's default action never runs; the handler given here runs later, from the
// event loop. Sources live as long as the process.
class SignalSource : public QObject {
    Q_OBJECT
  public:
    SignalSource(int signalNumber, std::function<void()> handler);
    ~SignalSource() override;

    // Empty when the signal is delivered here. Otherwise why not: the signal then keeps its default
    // action, since a signal that is neither delivered nor acted on would be lost.
    QString failure() const { return failure_; }

  private:
    std::function<void()> handler_;
    QSocketNotifier* notifier_ = nullptr;
    int readFd_ = -1;
    QString failure_;
};
