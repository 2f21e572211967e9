#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/session_proof.h"

// The permission bits of path (the link's target's for a symbolic link); 0 when it is missing.
mode_t modeOf(const QString& path);
// The bytes of the file at path; empty when it cannot be read.
std::string readAll(const QString& path);
// The key written in hex in the file at path, read as the host reads it; none when there is none.
std::optional<Secret> keyIn(const QString& path);
