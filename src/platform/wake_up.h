#pragma once

#include <array>
#include <chrono>
#include <string>

#include <sys/types.h>

// Ends a wait early when the file at a path appears or is replaced (created, or renamed into place), or
// when another thread says so. The file is looked at every few milliseconds rather than watched: a
// kernel watch (inotify) makes the close of its descriptor wait for a grace period of the kernel's, tens
// of milliseconds that the work thread, and a quit right after the start, would spend waiting for it.
class WakeUp {
  public:
    // Looks every `often` for the first 100 ms of a wait, when a core usually gets ready, then every
    // `later`, which keeps a slow core's readiness seen within a few milliseconds.
    explicit WakeUp(std::string path, std::chrono::microseconds often = std::chrono::microseconds(250),
                    std::chrono::microseconds later = std::chrono::milliseconds(4));
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // From any thread.
    void wake();
    // Waits until the deadline; true when the file appeared or changed since the last look, or wake()
    // was called before it.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

  private:
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        long long modified = 0;  // nanoseconds
        bool operator==(const Identity&) const = default;
    };
    Identity look() const;

    std::string path_;
    std::chrono::microseconds often_;
    std::chrono::microseconds later_;
    Identity seen_;
    std::array<int, 2> wakePipe_{-1, -1};
};
