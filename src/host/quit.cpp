#include <signal.h>

#include <QTimer>

#include "host/host.h"
#include "platform/main_queue.h"
#include "platform/signal_source.h"

TerminateReply PLHost::applicationShouldTerminate() {
    // A stop is already under way and its single reply settles every request made meanwhile.
    if (stopping) return TerminateReply::later;
    const std::shared_ptr<ChildProcess> task = coreTask.get();
    if (ownership == CoreOwnership::owned && task && task->isRunning()) {
        stopping = true;
        std::weak_ptr<PLHost> weak = weak_from_this();
        work->async([weak] {
            auto host = weak.lock();
            if (!host) return;
            host->setState(STOPPING);
            host->stopCore();
            host->log(QStringLiteral("quit"));
            postToMain(host->weakAction(&PLHost::finishTermination));
        });
        return TerminateReply::later;
    }
    if (ownership == CoreOwnership::external) {
        log(QStringLiteral("quitting; the running Pelmora was not started here and is left running"));
    }
    return TerminateReply::now;
}

void PLHost::finishTermination() {
    if (Application* app = Application::shared()) app->replyToApplicationShouldTerminate(true);
}

void PLHost::installSignals() {
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        onSignal(signalNumber, [] {
            // Quit from a later pass of the event loop, never from within the signal's delivery.
            QTimer::singleShot(0, [] {
                if (Application* app = Application::shared()) app->terminate();
            });
        });
    }
}

void PLHost::onSignal(int signalNumber, std::function<void()> handler) {
    static_cast<void>(::signal(signalNumber, SIG_IGN));
    signalSources.push_back(std::make_unique<SignalSource>(signalNumber, std::move(handler)));
}
