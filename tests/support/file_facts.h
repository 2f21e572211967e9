#pragma once

#include <QString>

#include <sys/types.h>

#include <string>

// The permission bits of path (the link's target's for a symbolic link); 0 when it is missing.
mode_t modeOf(const QString& path);
// The bytes of the file at path; empty when it cannot be read.
std::string readAll(const QString& path);
