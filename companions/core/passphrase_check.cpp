#include "passphrase_check.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace {

constexpr int kFreeAttempts = 5;
constexpr int kLongestWaitSeconds = 15 * 60;

// One second after the fifth wrong passphrase, doubling with each further one.
int waitAfter(int wrongInARow) {
    const int doublings = std::min(wrongInARow - kFreeAttempts, 10);
    return std::min(1 << doublings, kLongestWaitSeconds);
}

}  // namespace

PassphraseCheck::PassphraseCheck(std::string hash) : hash_(std::move(hash)), thread_([this] { run(); }) {}

PassphraseCheck::~PassphraseCheck() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

PassphraseCheck::Verdict PassphraseCheck::check(std::span<const char> passphrase, int* retryAfter) {
    Job job{passphrase};
    std::unique_lock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now < lockedUntil_) {
        *retryAfter = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(lockedUntil_ - now).count());
        return Verdict::Locked;
    }
    if (waiting_ != nullptr || ending_) return Verdict::Busy;
    waiting_ = &job;
    changed_.notify_all();
    changed_.wait(lock, [&job] { return job.done; });
    if (job.right) {
        wrongInARow_ = 0;
        return Verdict::Right;
    }
    if (++wrongInARow_ >= kFreeAttempts) {
        lockedUntil_ = std::chrono::steady_clock::now() + std::chrono::seconds(waitAfter(wrongInARow_));
    }
    return Verdict::Wrong;
}

void PassphraseCheck::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || waiting_ != nullptr; });
        if (waiting_ == nullptr) return;
        Job* job = std::exchange(waiting_, nullptr);
        lock.unlock();
        const bool right =
            crypto_pwhash_str_verify(hash_.c_str(), job->passphrase.data(), job->passphrase.size()) == 0;
        lock.lock();
        job->right = right;
        job->done = true;
        changed_.notify_all();
    }
}
