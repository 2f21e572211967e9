/*
 * Turns a POSIX signal into a Qt event through a non-blocking pipe. writeSignalByte looks up the
 * write end by signal number and writes one byte; a notifier on the read end then empties the pipe
 * and calls the handler. Signals that arrive before the pipe is emptied can share one call.
 */
#include "platform/signal_source.h"

#include <QSocketNotifier>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/pipe.h"

namespace {

// One write end per signal number: the handler runs in signal context and may only use what
// async-signal-safe calls can reach.
std::array<volatile sig_atomic_t, NSIG> writeEnds{};

void writeSignalByte(int signalNumber) {
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = writeEnds[static_cast<size_t>(signalNumber)];
    if (fd > 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

SignalSource::SignalSource(int signalNumber, std::function<void()> handler) : handler_(std::move(handler)) {
    std::array<int, 2> ends{-1, -1};
    if (signalNumber <= 0 || signalNumber >= NSIG) {
        failure_ = QStringLiteral("no such signal");
        return;
    }
    if (!makePipe(ends, /*nonBlocking=*/true)) {
        failure_ =
            QStringLiteral("cannot make its pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    readFd_ = ends[0];
    // Stored before sigaction(), so the first signal caught already finds its pipe.
    writeEnds[static_cast<size_t>(signalNumber)] = ends[1];

    struct sigaction action {};
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);

    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        std::array<char, 64> drained{};
        // The read end is non-blocking, so the loop ends on an empty pipe instead of stalling the
        // event loop.
        while (::read(readFd_, drained.data(), drained.size()) > 0) {
        }
        if (handler_) handler_();
    });
}

SignalSource::~SignalSource() {
    if (readFd_ >= 0) ::close(readFd_);
}
