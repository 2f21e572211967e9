#pragma once

#include <memory>

class Application;
class HostCommands;
class HostView;

// What the desktop module gives a host: the application object with windows and a tray icon, and the
// host's view (the status window, its sheets and the menus). The module reaches the host only through
// HostCommands, which it holds weakly.
struct DesktopModule {
    std::unique_ptr<Application> (*createApplication)(int& argc, char** argv);
    // A view that hands what the user does to host; the host keeps it.
    std::shared_ptr<HostView> (*attachView)(const std::shared_ptr<HostCommands>& host);
};

// The module's one entry point, looked up by this name: it takes the host's version and the version of
// the interfaces between them (kHostInterfaceVersion), and returns its DesktopModule, or none when
// either is not its own.
inline constexpr char kDesktopModuleEntry[] = "pelmoraDesktopModule";
using DesktopModuleEntry = const DesktopModule* (*)(const char* hostVersion, int interfaceVersion);
