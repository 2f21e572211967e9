#pragma once

#include <QString>

#include "ui/host_state.h"

// What the status window shows at one moment: its two texts and which controls are visible; and what
// the menus and the tray's tooltip add to it.
struct Presentation {
    QString headline;
    QString detail;
    bool spinner = false;  // animating and visible
    bool open = false;
    bool setUp = false;
    bool failure = false;  // Try Again and Details
    // The menus' Set Up Write Access Again…, once write access exists.
    bool setUpAgain = false;
    // A paragraph that the tray's tooltip adds after its own lines; empty for none.
    QString trayNotice{};

    bool operator==(const Presentation&) const = default;
};

// What came of the last opening of the Control Center: the browser shows it, the browser could not be
// opened, or nothing was opened (a start at login opens no browser).
enum class Opening { opened, browserFailed, notOpened };

// Maps the host's state and the few properties beside it to the window's presentation. An absent or
// empty errorTitle falls back to a general headline, "Pelmora stopped.", so that the window never shows
// a blank one (the headless report keeps the empty title as it is). A running Pelmora says where the
// Control Center is as opening tells: in the browser, that the browser could not be opened, or how to
// open it.
Presentation PLPresentation(HostState state, CoreOwnership ownership, const QString& credentialAccount,
                            const QString& errorTitle, const QString& errorMessage, const QString& notice,
                            Opening opening = Opening::opened);

// The notice of the first start after an update, which the window and the tray's tooltip show.
QString PLUpdatedNotice(const QString& version);
