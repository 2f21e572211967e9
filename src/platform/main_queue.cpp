#include "platform/main_queue.h"

#include <QCoreApplication>
#include <QTimer>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

#include <memory>
// Declared by the sanitizer's runtime, not by its header.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

void postToMain(std::function<void()> step) {
    // Without an event loop there is no main queue to run the step.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
#if defined(__SANITIZE_THREAD__)
    // Qt's queue runs a step after all that its poster did before posting it, and frees it after its
    // run, ordered by a lock and a count inside Qt that ThreadSanitizer cannot see: Qt is not built
    // with it. So the step states that order itself, and the queue's own bookkeeping, all of it Qt's,
    // is left out of the sanitizer's view.
    auto posted = std::make_shared<std::function<void()>>(std::move(step));
    __tsan_release(posted.get());
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    QMetaObject::invokeMethod(
        app,
        [posted] {
            __tsan_acquire(posted.get());
            (*posted)();
            __tsan_release(posted.get());
        },
        Qt::QueuedConnection);
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    // When the step has run already, it is freed here.
    __tsan_acquire(posted.get());
#else
    QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
#endif
}

void postToMainAfter(double delaySeconds, std::function<void()> step) {
    // A timer belongs to the thread that starts it, so it is started from the main thread.
    postToMain([delaySeconds, step = std::move(step)]() mutable {
        QTimer::singleShot(static_cast<int>(delaySeconds * 1000), QCoreApplication::instance(),
                           std::move(step));
    });
}
