#include "platform/application.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {

// One for the host and its desktop module alike, which both take this file from the bundle's shared
// library. Set before any thread of the host starts, and only read after that.
Application* sharedApplication = nullptr;

// Headless, standard error belongs to the failure report alone; Qt's own notices (for example the
// one about a locale that is not UTF-8) are kept out of it.
void quietMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        static_cast<void>(std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData()));
        std::abort();
    }
}

void endProcessNow(int status) {
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fflush(stderr));
    // Threads of the host may still be blocked in a request or a child's wait; no destructor
    // must run under them, so the process ends here without unwinding.
    ::_exit(status);
}

}  // namespace

Application::Application(int& argc, char** argv)
    : Application(std::make_unique<QCoreApplication>(argc, argv), /*interactive=*/false) {
    qInstallMessageHandler(quietMessageHandler);
}

Application::Application(std::unique_ptr<QCoreApplication> qtApplication, bool interactive)
    : endProcess([this](int status) {
          // The redirect page holds a session code that still works; it must not outlast the host.
          browser_.removePage();
          endProcessNow(status);
      }),
      interactive_(interactive),
      qtApplication_(std::move(qtApplication)) {
    sharedApplication = this;
}

Application::~Application() {
    sharedApplication = nullptr;
}

Application* Application::shared() {
    return sharedApplication;
}

int Application::run() {
    QTimer::singleShot(0, qtApplication_.get(), [this] {
        if (delegate_) delegate_->applicationDidFinishLaunching();
    });
    return qtApplication_->exec();
}

void Application::reopen() {
    if (!delegate_) return;
    const bool visible = activateForReopen();
    // The delegate's answer tells whether the platform should bring a window forward itself; this
    // platform has no behaviour of its own for a reopen, so there is nothing more to do either way.
    delegate_->applicationShouldHandleReopen(visible);
}

void Application::terminate() {
    const TerminateReply reply = delegate_ ? delegate_->applicationShouldTerminate() : TerminateReply::now;
    if (reply == TerminateReply::now) endProcess(0);
    if (reply == TerminateReply::later) terminationPending_ = true;
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!terminationPending_) return;
    terminationPending_ = false;
    if (shouldTerminate) endProcess(0);
}
