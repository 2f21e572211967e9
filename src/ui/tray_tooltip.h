#pragma once

#include <QString>

#include "ui/host_state.h"

// The tray icon's tooltip for the host's state: the product's name and where it stands, in one short
// English line and one Japanese line.
QString PLTrayToolTip(HostState state);
