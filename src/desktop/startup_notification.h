#pragma once

#include <QByteArray>

class QWidget;

// Brings window forward on an X server as the launch with startupId asked: the window is marked with
// the id, the window manager judges the request by the launch's own time (in the id after "_TIME"),
// and the launcher's busy feedback for that launch ends. Nothing happens on other platforms.
void activateWithStartupId(QWidget* window, const QByteArray& startupId);
