#pragma once

#include <cstddef>
#include <mutex>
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

// One program's lines, "<UTC time> <speaker>: <message>", each appended whole with appendToLog. A line
// that the log cannot take is dropped, and nothing is said anywhere else. A trouble that still let the
// line in (the log was made private again, or could not be renamed at its size) is said once in the log
// itself, not with every line.
class LogWriter {
  public:
    explicit LogWriter(std::string speaker) : speaker_(std::move(speaker)) {}
    // Whether the line reached the log at path.
    bool write(const std::string& path, std::string_view message);

  private:
    const std::string speaker_;
    std::mutex mutex_;
    std::string problemSaid_;
};
