#include "support/interactive_app.h"

#include <QCoreApplication>

DesktopApplication& interactiveApplication() {
    if (DesktopApplication* existing = DesktopApplication::shared()) return *existing;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pelmora_unit_tests";
    static char* argv[] = {name, nullptr};
    return *new DesktopApplication(argc, argv);
}

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
