#pragma once

#include <QString>

#include "ui/host_state.h"

// What the status window shows at one moment: its two texts and which controls are visible.
struct Presentation {
    QString headline;
    QString detail;
    bool spinner = false;  // animating and visible
    bool open = false;
    bool setUp = false;
    bool failure = false;  // Try Again and Details

    bool operator==(const Presentation&) const = default;
};

// Maps the host's state and the few properties beside it to the window's presentation. An absent or
// empty errorTitle falls back to a general headline, "Pelmora stopped.", so that the window never shows
// a blank one (the headless report keeps the empty title as it is). When
// browserFailed, a running Pelmora says that the browser could not be opened, in place of where the
// Control Center is.
Presentation PLPresentation(HostState state, CoreOwnership ownership, const QString& credentialAccount,
                            const QString& errorTitle, const QString& errorMessage, const QString& notice,
                            bool browserFailed = false);
