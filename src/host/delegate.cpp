#include "host/host.h"

void PLHost::applicationDidFinishLaunching() {
    if (!headless) installWindow();
    begin();
}

bool PLHost::applicationShouldHandleReopen(bool) {
    reopen();
    // The platform must not bring a window forward on its own: reopen decides what the user sees.
    return false;
}

bool PLHost::applicationSupportsSecureRestorableState() {
    return true;
}
