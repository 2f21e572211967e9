// The host's entry: one application object, one host as its delegate, then the event loop.
#include <sysexits.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/private_memory.h"
#include "host/command_line.h"
#include "host/desktop_module.h"
#include "host/host.h"
#include "platform/bundle.h"
#include "platform/launch_claim.h"

int main(int argc, char** argv) {
    // The host holds the session key and, while write access is set up, a passphrase.
    keepMemoryPrivate();
    // Needs no display and no running host: only the running core and its key.
    const std::optional<std::string_view> option = PLHostOption(argc, argv);
    if (option == "--sign-in-link") return PLHost::init()->printSignInLink();
    if (option == "--set-up-write-access") return PLHost::init()->setUpWriteAccessFromTerminal();
    const char* headlessValue = std::getenv("PELMORA_HEADLESS");
    const bool interactive = headlessValue == nullptr || headlessValue[0] == '\0';
    if (const std::optional<int> status = PLAnswerCommandLine(argc, argv, interactive)) return *status;
    // A second launch by the same user reopens the running host instead of starting another, and ends
    // before it loads what a window needs. The launch that stays holds later ones back until it listens.
    std::optional<LaunchClaim> claim;
    std::optional<DesktopModule> desktop;
    if (interactive) {
        claim.emplace(LaunchTokens::ofThisLaunch());
        if (claim->handedOver()) return 0;
        QString reason;
        desktop = loadDesktopModule(mainBundlePath(), &reason);
        if (!desktop) {
            static_cast<void>(std::fprintf(stderr, "pelmora-host: %s\n", reason.toLocal8Bit().constData()));
            return EX_SOFTWARE;
        }
    }
    // Qt reads options of its own (-platform, -session, -display): the application gets none of the
    // arguments, which are not read.
    int applicationArgc = 1;
    std::array<char*, 2> applicationArgv = {argv[0], nullptr};
    const std::unique_ptr<Application> app =
        desktop ? desktop->createApplication(applicationArgc, applicationArgv.data())
                : std::make_unique<Application>(applicationArgc, applicationArgv.data());
    if (claim) app->becomeSoleInstance(*claim);
    claim.reset();
    const std::shared_ptr<PLHost> host = PLHost::init();
    // Headless, the host keeps its null view, which has no menu to install.
    std::shared_ptr<HostView> view;
    if (desktop) {
        view = desktop->attachView(host);
        host->setView(view);
    }
    // A host that ended abruptly may have left its redirect page, with a code that still works. Only
    // the one interactive host writes such pages, so what is there now is no one's.
    if (!host->headless()) host->removeLeftoverPage();
    app->setDelegate(host.get());
    // Before the road starts, so that a quit signal from now on stops a core it started.
    host->installSignals();
    // The runner and the core start on work while the tray icon, the menus and the window come up here.
    host->beginWhileLaunching();
    app->setActivationPolicy(host->headless() ? ActivationPolicy::prohibited : ActivationPolicy::regular);
    if (view) view->installMenu();
    app->run();
    return 0;
}
