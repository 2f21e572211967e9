#pragma once

#include <array>
#include <chrono>
#include <string>

// Ends a wait early when a file appears at a path (written whole: created and closed, or renamed into
// place), or when another thread says so. Until the file's folder exists, its nearest existing ancestor
// is watched, so a folder made just before the file is followed. Where the system offers no such watch,
// only wake() ends a wait early.
class WakeUp {
  public:
    explicit WakeUp(const std::string& path);
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // From any thread.
    void wake();
    // Waits until the deadline; true when the file appeared or wake() was called before it.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

  private:
    // Watches the file's folder, or its nearest existing ancestor; true when the folder itself is
    // newly watched and the file is already there.
    bool arm();
    bool sawFile();

    std::string folder_;
    std::string name_;
    std::string watched_;
    int notify_ = -1;
    int watch_ = -1;
    std::array<int, 2> wakePipe_{-1, -1};
};
