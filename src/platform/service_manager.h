#pragma once

#include <string>

// Tells the service manager that started this process (a systemd unit of Type=notify, which names its
// socket in NOTIFY_SOCKET) how it stands: lines such as "READY=1", "STATUS=…" or "STOPPING=1". Does
// nothing when no service manager asked to be told, and never fails the caller.
void tellServiceManager(const std::string& state);
