// The host's entry: one application object, one host as its delegate, then the event loop.
#include <cstdlib>

#include "host/command_line.h"
#include "host/host.h"

int main(int argc, char** argv) {
    const char* headlessValue = std::getenv("PELMORA_HEADLESS");
    const bool interactive = headlessValue == nullptr || headlessValue[0] == '\0';
    if (const std::optional<int> status = PLAnswerCommandLine(argc, argv, interactive)) return *status;
    Application app(argc, argv, interactive);
    // A second launch by the same user reopens the running host instead of starting another.
    if (!app.becomeSoleInstance()) return 0;
    app.registerDefaults({{QStringLiteral("ApplePersistenceIgnoreState"), true},
                          {QStringLiteral("NSQuitAlwaysKeepsWindows"), false}});
    std::shared_ptr<PLHost> host = PLHost::init();
    // A host that ended abruptly may have left its redirect page, with a code that still works. Only
    // the one interactive host writes such pages, so what is there now is no one's.
    if (!host->headless) host->removeLeftoverPage();
    app.setDelegate(host.get());
    app.setActivationPolicy(host->headless ? ActivationPolicy::prohibited : ActivationPolicy::regular);
    host->installSignals();
    if (!host->headless) host->installMenu();
    app.run();
    return 0;
}
