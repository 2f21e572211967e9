// The desktop module's entry point, which the host looks up by name once it has loaded the module.
#include <cstring>
#include <type_traits>

#include "desktop/desktop_application.h"
#include "desktop/desktop_view.h"
#include "ui/desktop_entry.h"
#include "ui/host_commands.h"

// None for a host of another version or of other interfaces: the application object crosses between
// them as a class of this build, laid out as this build lays it out.
extern "C" __attribute__((visibility("default"))) const DesktopModule* pelmoraDesktopModule(
    const char* hostVersion, int interfaceVersion) {
    if (hostVersion == nullptr || std::strcmp(hostVersion, PELMORA_VERSION) != 0) return nullptr;
    if (interfaceVersion != kHostInterfaceVersion) return nullptr;
    static const DesktopModule module{
        [](int& argc, char** argv) -> std::unique_ptr<Application> {
            return std::make_unique<DesktopApplication>(argc, argv);
        },
        [](const std::shared_ptr<HostCommands>& host) -> std::shared_ptr<HostView> {
            return DesktopView::create(host);
        },
    };
    return &module;
}
static_assert(std::is_same_v<decltype(&pelmoraDesktopModule), DesktopModuleEntry>);
