#pragma once

#include <functional>
#include <memory>

#include "desktop/desktop_view.h"
#include "host/host.h"
#include "support/fake_browser.h"
#include "support/host_bundle.h"
#include "support/interactive_app.h"
#include "support/scoped_home.h"

// An interactive host inside the test's process, with its window, in a bundle of its own on a free port.
// The runner, the core and the provisioning command inherit this process's environment, so it points them
// at the bundle's folders and port; the browser that the Control Center opens in is the stand-in, never
// the desktop's own with a live code.
struct InProcessHostScene {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    ScopedHome home{bundle.home()};
    ScopedVariable data{"XDG_DATA_HOME", bundle.home() + "/.local/share"};
    ScopedVariable state{"XDG_STATE_HOME", bundle.home() + "/.local/state"};
    ScopedVariable portSetting{"PELMORA_PORT", QString::number(port)};
    const QStringList interactive = interactiveEnvironment(bundle);
    ScopedVariable runtime{"XDG_RUNTIME_DIR", valueIn(interactive, "XDG_RUNTIME_DIR")};
    ScopedVariable path{"PATH", valueIn(interactive, "PATH")};
    std::shared_ptr<PLHost> host =
        PLHost::init(HostSetup{.headless = false, .bundlePath = bundle.bundle(), .runnerPath = {}});
    std::shared_ptr<DesktopView> view = attachDesktopView(host);
};

// Runs task on the host's queue, behind whatever is there, and waits for it.
void runOnWork(PLHost& host, const std::function<void()>& task);
