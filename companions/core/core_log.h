#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/log_file.h"

// A refusal as one line of the log records it: what was refused, why when the line says so ("refused a
// settings change: wrong passphrase"), how many times (the line's own and those folded into it) and when.
struct LoggedRefusal {
    std::string time;
    std::string what;
    std::string reason;
    unsigned long count = 1;
};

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
    // The refusal that a line of this log records, or none for any other line: what the page is given in
    // place of the line, so that it need not read the log's English.
    static std::optional<LoggedRefusal> refusalIn(std::string_view line);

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
