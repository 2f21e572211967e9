#pragma once

#include <QString>

#include <optional>

#include "ui/desktop_entry.h"

// The host's desktop half lives in a module of the bundle's own that is loaded only when there is a
// display, so that a headless start never loads the GUI toolkit and the X libraries it brings.

// Loads the module from the bundle at bundlePath; none, with a short reason, when it cannot or when it
// was built as another version or against other interfaces.
std::optional<DesktopModule> loadDesktopModule(const QString& bundlePath, QString* reason);
