/*
 * Checks the boundary between the host and the desktop module from both sides. One test opens the
 * built shared object itself and calls its entry point with matching and differing versions; the
 * other lets the host's own loader work on the same bundle and on an empty folder. Both need the
 * module to be built first.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QTemporaryDir>

#include <optional>
#include <string>

#include "host/desktop_module.h"
#include "ui/desktop_entry.h"
#include "ui/host_commands.h"

namespace {

const QString builtBundle = QStringLiteral(PELMORA_BUILD_BUNDLE);

// The built module's entry point, as the host finds it.
DesktopModuleEntry builtEntry() {
    const std::string path = (builtBundle + "/Contents/PlugIns/pelmora-desktop.so").toStdString();
    // RTLD_NOW resolves every function at once, so an unresolved symbol fails here and not in a
    // later call. The handle is never closed, which keeps the returned entry point valid.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<DesktopModuleEntry>(::dlsym(module, kDesktopModuleEntry));
}

// The module serves only a host of its own build and of its own interfaces.
TEST(DesktopEntry, ServesOnlyItsOwnVersionAndInterfaces) {
    const DesktopModuleEntry entry = builtEntry();
    ASSERT_NE(entry, nullptr) << ::dlerror();
    struct Case {
        const char* version;
        int interfaceVersion;
        bool served;
    };
    // Each refused row differs from the first in one value, so a refusal has one cause. A newer
    // interface is refused just as an older one is.
    const Case cases[] = {
        {PELMORA_VERSION, kHostInterfaceVersion, true},
        {PELMORA_VERSION, kHostInterfaceVersion + 1, false},
        {PELMORA_VERSION, kHostInterfaceVersion - 1, false},
        {"0.0.0", kHostInterfaceVersion, false},
        {nullptr, kHostInterfaceVersion, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version ? c.version : "(none)") + " " +
                     std::to_string(c.interfaceVersion));
        const DesktopModule* module = entry(c.version, c.interfaceVersion);
        EXPECT_EQ(module != nullptr, c.served);
        if (module != nullptr) {
            EXPECT_NE(module->createApplication, nullptr);
            EXPECT_NE(module->attachView, nullptr);
        }
    }
}

TEST(DesktopEntry, HostLoadsTheBundlesModuleOrSaysWhyNot) {
    QString reason;
    EXPECT_TRUE(loadDesktopModule(builtBundle, &reason).has_value()) << reason.toStdString();
    QTemporaryDir empty;
    // Cleared so that the prefix checked below can only come from the second load.
    reason.clear();
    EXPECT_FALSE(loadDesktopModule(empty.path(), &reason).has_value());
    EXPECT_TRUE(reason.startsWith("cannot load the desktop module: ")) << reason.toStdString();
}

}  // namespace
