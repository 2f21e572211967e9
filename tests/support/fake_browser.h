#pragma once

#include <QString>
#include <QStringList>

#include "support/host_bundle.h"

// The environment of an interactive host on Qt's offscreen platform, with a private runtime folder and a
// browser stand-in that keeps a copy of each page it is handed: the desktop entry that the home's
// mimeapps.list names for http addresses, and, first on PATH, an xdg-open for where none is named. The
// XDG config and data lists name empty folders of the test, so nothing of the machine's takes part.
QStringList interactiveEnvironment(const HostBundle& bundle);
// Makes the stand-in's desktop entry the home's handler of mimeType, with exec as its Exec value.
void registerDesktopEntry(const HostBundle& bundle, const QString& id, const QString& mimeType,
                          const QString& exec);
// The stand-in's program, for an Exec value: it records what it is given and copies the page.
QString browserStandIn(const HostBundle& bundle);
// The pages handed to the browser stand-in so far, in order.
QStringList pagesOpened(const HostBundle& bundle);
// The arguments that each opening gave the stand-in, in order, its own name (as it was run) first.
QList<QStringList> argumentsOpened(const HostBundle& bundle);
// The Wayland activation token that the last opening gave the browser; empty when it gave none.
QString lastPageToken(const HostBundle& bundle);
// The mode of the last page handed to the browser stand-in, as stat prints it ("600").
QString lastPageMode(const HostBundle& bundle);
// The redirect pages in the session folder below home now, by path.
QStringList redirectPagesIn(const QString& home);
// The first of them; a path where none is when there is none.
QString redirectPageIn(const QString& home);
