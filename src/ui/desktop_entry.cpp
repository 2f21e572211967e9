// The desktop module's entry point, which the host looks up by name once it has loaded the module.
#include "host/desktop_module.h"
#include "platform/desktop_application.h"
#include "ui/desktop_host.h"

extern "C" __attribute__((visibility("default"))) const DesktopModule* pelmoraDesktopModule() {
    static const DesktopModule module{
        [](int& argc, char** argv) -> std::unique_ptr<Application> {
            return std::make_unique<DesktopApplication>(argc, argv);
        },
        []() -> std::shared_ptr<PLHost> { return PLDesktopHost::init(); },
    };
    return &module;
}
