#include "platform/main_queue.h"

#include <QCoreApplication>
#include <QTimer>

void postToMain(std::function<void()> step) {
    // Without an event loop there is no main queue to run the step.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
}

void postToMainAfter(double delaySeconds, std::function<void()> step) {
    // A timer belongs to the thread that starts it, so it is started from the main thread.
    postToMain([delaySeconds, step = std::move(step)]() mutable {
        QTimer::singleShot(static_cast<int>(delaySeconds * 1000), QCoreApplication::instance(),
                           std::move(step));
    });
}
