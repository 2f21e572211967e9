/*
 * Gives the tests one DesktopApplication per process, views attached to a host, and ways to run
 * the event loop until a condition holds.
 */
#include "support/interactive_app.h"

#include <QCoreApplication>

#include "support/host_bundle.h"

DesktopApplication& interactiveApplication() {
    if (DesktopApplication* existing = DesktopApplication::shared()) return *existing;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A Qt application keeps referring to argc and argv while it lives, so they are static; argv
    // ends in a null pointer.
    static int argc = 1;
    static char name[] = "pelmora_unit_tests";
    static char* argv[] = {name, nullptr};
    return *new DesktopApplication(argc, argv);
}

std::shared_ptr<DesktopView> attachDesktopView(const std::shared_ptr<PLHost>& host) {
    std::shared_ptr<DesktopView> view = DesktopView::create(host);
    host->setView(view);
    return view;
}

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool settleUntil(const std::function<bool()>& condition, double seconds) {
    return waitUntil(
        [&] {
            settle();
            return condition();
        },
        seconds);
}
