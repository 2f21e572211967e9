#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A log past this size is renamed to its name plus ".1", replacing the older one, and a new one begun:
// each log takes at most twice this much room.
inline constexpr size_t kLogRotationSize = size_t{1024} * 1024;

// Appends line, whole, to the log at path, which it creates private when it is missing. Only a regular
// file of this account takes lines: a symbolic link, a FIFO or another account's file in the log's
// place is left alone and the line is dropped, with the reason in problem. A log that group or others
// may read is made private first, and problem says so while the line is still written.
bool appendToLog(const std::string& path, std::string_view line, std::string* problem);
