#pragma once

#include <QString>

#include <memory>
#include <optional>

class Application;
class PLHost;

// The host's desktop half: the application object with windows and a tray icon, and the host's view:
// the status window, its sheets and the menus. It lives in a module of the bundle's own that is loaded only
// when there is a display, so that a headless start never loads the GUI toolkit and the X libraries it
// brings.
struct DesktopModule {
    std::unique_ptr<Application> (*createApplication)(int& argc, char** argv);
    // Gives host a view of the desktop's, which holds the host only weakly.
    void (*attachView)(const std::shared_ptr<PLHost>& host);
};

// The name of the module's one entry point, which takes the host's version and returns a pointer to its
// DesktopModule, or none when it was built as another version.
inline constexpr char desktopModuleEntry[] = "pelmoraDesktopModule";

// Loads the module from the bundle at bundlePath; none, with a short reason, when it cannot.
std::optional<DesktopModule> loadDesktopModule(const QString& bundlePath, QString* reason);
