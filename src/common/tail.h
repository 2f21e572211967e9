#pragma once

#include <QString>

#include <cstddef>

// The last maxLines lines of the file's last 64 KiB; "(none)" when it cannot be opened, empty when
// those bytes are not valid UTF-8.
QString PLTail(const QString& path, size_t maxLines);
