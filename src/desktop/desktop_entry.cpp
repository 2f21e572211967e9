// The desktop module's entry point, which the host looks up by name once it has loaded the module.
#include <cstring>

#include "desktop/desktop_application.h"
#include "desktop/desktop_view.h"
#include "host/desktop_module.h"

// None for a host of another version: the module takes the host's own symbols, which another build
// may lay out otherwise.
extern "C" __attribute__((visibility("default"))) const DesktopModule* pelmoraDesktopModule(
    const char* hostVersion) {
    if (hostVersion == nullptr || std::strcmp(hostVersion, PELMORA_VERSION) != 0) return nullptr;
    static const DesktopModule module{
        [](int& argc, char** argv) -> std::unique_ptr<Application> {
            return std::make_unique<DesktopApplication>(argc, argv);
        },
        [](const std::shared_ptr<PLHost>& host) { DesktopView::attachTo(host); },
    };
    return &module;
}
