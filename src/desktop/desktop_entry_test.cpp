#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QTemporaryDir>

#include <optional>
#include <string>

#include "host/desktop_module.h"
#include "support/run_tool.h"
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

// Host and module take the lower layers from the bundle's one shared library, which each finds beside
// it, so that a process holds one copy of them: the module defines nothing of the application object,
// the browser opener or a child process itself.
TEST(DesktopEntry, TakesTheLowerLayersFromTheBundlesSharedLibraryAsTheHostDoes) {
    const ToolRun symbols =
        runTool("nm", {"--demangle", "--defined-only",
                       (builtBundle + "/Contents/PlugIns/pelmora-desktop.so").toStdString()});
    ASSERT_EQ(symbols.status, 0) << symbols.error;
    ASSERT_NE(symbols.output.find(" DesktopApplication::"), std::string::npos)
        << "the module's own symbols were read";
    for (const char* lower : {" Application::", " BrowserOpener::", " ChildProcess::"}) {
        EXPECT_EQ(symbols.output.find(lower), std::string::npos) << lower;
    }
    for (const char* file : {"MacOS/pelmora-host", "PlugIns/pelmora-desktop.so"}) {
        const ToolRun dynamic =
            runTool("readelf", {"--dynamic", (builtBundle + "/Contents/" + file).toStdString()});
        ASSERT_EQ(dynamic.status, 0) << dynamic.error;
        EXPECT_NE(dynamic.output.find("Shared library: [libpelmora-base.so]"), std::string::npos) << file;
        EXPECT_NE(dynamic.output.find("Library runpath: [$ORIGIN/../Frameworks]"), std::string::npos) << file;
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
