#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>

// Checks passphrases against the stored Argon2id hash on a thread of its own, one at a time, so that a
// check (tens of milliseconds and 64 MiB) never holds up the threads that answer /health. After five
// wrong passphrases in a row, each further attempt must wait longer than the last.
class PassphraseCheck {
  public:
    enum class Verdict { Right, Wrong, Locked, Busy };

    explicit PassphraseCheck(std::string hash);
    ~PassphraseCheck();
    PassphraseCheck(const PassphraseCheck&) = delete;
    PassphraseCheck& operator=(const PassphraseCheck&) = delete;

    // Blocks the caller until the check is done. Locked: retryAfter receives the seconds to wait;
    // Busy: another check is already waiting its turn.
    Verdict check(std::span<const char> passphrase, int* retryAfter);

  private:
    struct Job {
        std::span<const char> passphrase;
        bool done = false;
        bool right = false;
    };

    void run();

    std::string hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Job* waiting_ = nullptr;
    bool ending_ = false;
    int wrongInARow_ = 0;
    std::chrono::steady_clock::time_point lockedUntil_{};
    std::thread thread_;
};
