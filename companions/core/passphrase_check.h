#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "core_log.h"

// The clocks that the passphrase waits are measured on: the steady one while the core runs, the wall clock
// for the last wrong passphrase kept across a restart. Tests give their own.
struct PassphraseClocks {
    std::function<std::chrono::steady_clock::time_point()> steady = std::chrono::steady_clock::now;
    std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
};

// Checks passphrases against the stored Argon2id hash on a thread of its own, so that a check (tens of
// milliseconds and 64 MiB) never holds up the threads that answer /health. One check at a time: an
// attempt that arrives while another is checked is refused, not queued. After five wrong passphrases in
// a row, each further attempt must wait longer than the last; the count is kept in the data folder, so
// that a restart does not reset it.
class PassphraseCheck {
  public:
    enum class Verdict { Right, Wrong, Locked, Busy };
    PassphraseCheck(std::string hash, std::string dataFolder, const CoreLog& log,
                    PassphraseClocks clocks = {});
    ~PassphraseCheck();
    PassphraseCheck(const PassphraseCheck&) = delete;
    PassphraseCheck& operator=(const PassphraseCheck&) = delete;

    // Blocks the caller until the check is done. Locked: retryAfter receives the seconds to wait;
    // Busy: another check is under way.
    Verdict check(std::span<const char> passphrase, int* retryAfter);

  private:
    struct Job {
        std::span<const char> passphrase;
        bool done = false;
        bool right = false;
    };

    void run();
    void lockAfter(int wrongInARow, std::chrono::system_clock::time_point lastWrong);
    void keep(int wrongInARow, std::chrono::system_clock::time_point lastWrong) const;

    std::string hash_;
    std::string dataFolder_;
    const CoreLog& log_;
    const PassphraseClocks clocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Job* waiting_ = nullptr;
    // From an attempt's start until its outcome is counted and kept.
    bool checking_ = false;
    bool ending_ = false;
    int wrongInARow_ = 0;
    std::chrono::steady_clock::time_point lockedUntil_{};
    std::thread thread_;
};
