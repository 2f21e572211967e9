#include <signal.h>

#include <QTimer>

#include <future>

#include "host/host.h"
#include "platform/main_queue.h"
#include "platform/service_manager.h"
#include "platform/signal_source.h"
#include "platform/weak_action.h"

TerminateReply PLHost::applicationShouldTerminate() {
    bool ownsRunningCore = false;
    // A stop is already under way and its single reply settles every request made meanwhile. From here
    // on nothing starts, whatever the answer: a core started now would outlive the host.
    if (!road_.core().beginQuit(&ownsRunningCore)) return TerminateReply::later;
    tellServiceManager("STOPPING=1");
    if (ownsRunningCore) {
        onWork([](PLHost& self) {
            self.setState(STOPPING);
            self.stopCore();
            self.log(QStringLiteral("quit"));
            postToMain(weakAction(self.weak_from_this(), &PLHost::finishTermination));
        });
        return TerminateReply::later;
    }
    if (road_.core().ownership() == CoreOwnership::external) {
        log(QStringLiteral("quitting; the running Pelmora was not started here and is left running"));
    }
    return TerminateReply::now;
}

void PLHost::applicationLostDisplay() {
    log(QStringLiteral("the display went away; quitting"));
    road_.core().beginQuit(nullptr);
    // The step on work may wait for a launch that this thread would otherwise end.
    endTheLaunch();
    // The stop runs on work as at every quit, after the step that runs there now; the process ends as
    // soon as this returns, so it waits for the stop here.
    std::promise<void> stopped;
    work_->async([this, &stopped] {
        setState(STOPPING);
        stopCore();
        stopped.set_value();
    });
    stopped.get_future().wait();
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
    // The source replaces the default action only once it can deliver the signal: a quit signal that
    // could be neither delivered nor acted on would leave a host that no signal ends.
    auto source = std::make_unique<SignalSource>(signalNumber, std::move(handler));
    if (!source->failure().isEmpty()) {
        noteSetUpProblem(QStringLiteral("signal %1 ends Pelmora at once, without stopping its core: %2")
                             .arg(QString::number(signalNumber), source->failure()));
    }
    signalSources_.push_back(std::move(source));
}
