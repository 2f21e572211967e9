#pragma once

#include <QString>

#include <optional>

// The account's session folder, where the core keeps its key files:
// <home>/Library/Application Support/com.pelmora.Pelmora. The home folder is HOME when it is an
// absolute path, else the password entry's; none, with the reason "no home folder", without either.
std::optional<QString> PLSessionFolderPath(QString* reason);
