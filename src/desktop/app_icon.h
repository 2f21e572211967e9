#pragma once

#include <QIcon>

// Pelmora's icon for the tray and the windows, drawn at run time so it needs no image plugin.
QIcon appIcon();
