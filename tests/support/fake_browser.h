#pragma once

#include <QString>
#include <QStringList>

#include "support/host_bundle.h"

// The environment of an interactive host on Qt's offscreen platform, with a private runtime folder and,
// first on PATH, a browser stand-in: an xdg-open that keeps a copy of each page it is handed.
QStringList interactiveEnvironment(const HostBundle& bundle);
// The pages handed to the browser stand-in so far, in order.
QStringList pagesOpened(const HostBundle& bundle);
// The Wayland activation token that the last opening gave the browser; empty when it gave none.
QString lastPageToken(const HostBundle& bundle);
// The mode of the last page handed to the browser stand-in, as stat prints it ("600").
QString lastPageMode(const HostBundle& bundle);
// Where the host writes its redirect page: in the session folder below home.
QString redirectPageIn(const QString& home);
