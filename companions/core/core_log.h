#pragma once

#include <string>

// The core's own log at the "core_log" path: one appended line per event. It is never given a key, a
// session code or a token.
class CoreLog {
  public:
    explicit CoreLog(std::string path) : path_(std::move(path)) {}
    void write(const std::string& message) const;

  private:
    std::string path_;
};
