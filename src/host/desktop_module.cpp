/*
 * Opens the desktop plug-in inside the bundle, looks up its one entry symbol and asks that entry
 * for a DesktopModule, of which the caller gets a copy. Each failing step writes its cause to
 * *reason, which must therefore not be null, and gives nullopt.
 */
#include "host/desktop_module.h"

#include <dlfcn.h>

#include "ui/host_commands.h"

std::optional<DesktopModule> loadDesktopModule(const QString& bundlePath, QString* reason) {
    const QByteArray path = (bundlePath + QStringLiteral("/Contents/PlugIns/pelmora-desktop.so")).toUtf8();
    // Loaded for the life of the process: its objects are the application and the host's view.
    void* module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        *reason =
            QStringLiteral("cannot load the desktop module: %1").arg(QString::fromLocal8Bit(::dlerror()));
        return std::nullopt;
    }
    const auto entry = reinterpret_cast<DesktopModuleEntry>(::dlsym(module, kDesktopModuleEntry));
    if (entry == nullptr) {
        *reason = QStringLiteral("the desktop module has no entry point");
        return std::nullopt;
    }
    // A null answer is taken as a mismatch of version or interfaces, so nothing else of the module
    // is used before it.
    const DesktopModule* desktop = entry(PELMORA_VERSION, kHostInterfaceVersion);
    if (desktop == nullptr) {
        *reason = QStringLiteral("the desktop module is not of this version (%1)")
                      .arg(QLatin1String(PELMORA_VERSION));
        return std::nullopt;
    }
    return *desktop;
}
