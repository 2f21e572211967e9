#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "common/log_file.h"

// The core's own log at the "core_log" path: one appended line per event, rotated at its size limit. It
// is never given a key, a session code, a session cookie or a passphrase.
class CoreLog {
  public:
    explicit CoreLog(std::string path) : path_(std::move(path)) {}
    void write(const std::string& message) const;
    // A refused request's line, at most once a minute for each message; the next line that gets through
    // counts the ones folded into it, so a flood of refusals neither fills the disk nor pushes the real
    // events out of the page's view.
    void refusal(const std::string& message) const;

  private:
    struct Refusals {
        std::chrono::steady_clock::time_point lastWritten;
        unsigned long leftOut = 0;
    };

    std::string path_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, Refusals> refusals_;
    mutable LogWriter writer_{"core"};
};
