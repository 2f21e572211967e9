#pragma once

#include <functional>
#include <memory>

#include "desktop/desktop_application.h"
#include "desktop/desktop_view.h"
#include "host/host.h"

// The unit tests share one process and so one application object: the first test that needs the
// interactive one creates it (on Qt's offscreen platform unless one is named), and it stays until the
// process ends.
DesktopApplication& interactiveApplication();
// A desktop view of host, which host keeps as it keeps the one that the desktop module gives it.
std::shared_ptr<DesktopView> attachDesktopView(const std::shared_ptr<PLHost>& host);

// Runs the steps posted to the main queue so far and the steps that those post; a step that one of the
// latter posts waits for the next call.
void settle();
// Settles, then looks at condition, every 20 ms for up to seconds; whether it held. For conditions that
// this process's own main thread makes true (waitUntil runs no events).
bool settleUntil(const std::function<bool()>& condition, double seconds = 10);
