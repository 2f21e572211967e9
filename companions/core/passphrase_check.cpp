/*
 * Hands each passphrase from the calling thread to one worker and turns the outcome into a lock
 * time. check() points waiting_ at a Job on its own stack, run() takes it, verifies it and sets
 * done, and check() then updates the count, the lock and the kept file. mutex_ guards this shared
 * state, and one condition variable carries the signals both ways. The constructor restores the
 * count and the remaining wait before the worker starts.
 */
#include "passphrase_check.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/credential_record.h"
#include "common/private_file.h"

namespace {

constexpr int kFreeAttempts = 5;
constexpr int kLongestWaitSeconds = 15 * 60;
// "<wrong passphrases in a row> <seconds since 1970 of the last one>\n"
constexpr size_t kLargestFailuresFile = 64;

// One second after the fifth wrong passphrase, doubling with each further one.
int waitAfter(int wrongInARow) {
    // Needs a count of at least five, as lockAfter() sees to, since a negative shift is undefined.
    // Ten doublings make 1024 seconds, already past the cap: a count of 8 gives 8, 14 gives 512
    // and 15 gives 900.
    const int doublings = std::min(wrongInARow - kFreeAttempts, 10);
    return std::min(1 << doublings, kLongestWaitSeconds);
}

bool readNumber(std::string_view* text, long long* number) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), *number);
    if (error != std::errc() || end == text->data()) return false;
    text->remove_prefix(static_cast<size_t>(end - text->data()));
    return true;
}

}  // namespace

PassphraseCheck::PassphraseCheck(std::string hash, std::string dataFolder, const CoreLog& log,
                                 PassphraseClocks clocks)
    : hash_(std::move(hash)), dataFolder_(std::move(dataFolder)), log_(log), clocks_(std::move(clocks)) {
    std::string text;
    std::string reason;
    if (readPrivateFile(AT_FDCWD, credentialFolder(dataFolder_) + "/" + kWrongPassphrasesFileName,
                        kLargestFailuresFile, &text, &reason) == PrivateRead::read) {
        std::string_view rest = text;
        long long wrong = 0;
        long long last = 0;
        // The comma expression drops the space between the numbers: "7 1800000000\n" leaves just
        // "\n" after both reads, and any other remainder is refused.
        const bool parsed = readNumber(&rest, &wrong) && rest.starts_with(' ') &&
                            (rest.remove_prefix(1), readNumber(&rest, &last)) && rest == "\n" && wrong >= 0;
        if (parsed) {
            // Capped before the narrowing to int, with room to count on.
            wrongInARow_ = static_cast<int>(std::min<long long>(wrong, 1'000'000));
            lockAfter(wrongInARow_, std::chrono::system_clock::time_point(std::chrono::seconds(last)));
        } else {
            reason = "it is not in the expected format";
        }
    }
    // Counted from zero then, as on a first start.
    if (!reason.empty()) log_.write("ignored the count of wrong passphrases: " + reason);
    thread_ = std::thread([this] { run(); });
}

PassphraseCheck::~PassphraseCheck() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void PassphraseCheck::lockAfter(int wrongInARow, std::chrono::system_clock::time_point lastWrong) {
    if (wrongInARow < kFreeAttempts) {
        lockedUntil_ = {};
        return;
    }
    // Measured on the steady clock from here on; a wall clock set back cannot make the wait longer
    // than the count asks, and one set forward only ends it early.
    const std::chrono::seconds wait(waitAfter(wrongInARow));
    // Seven wrong ask for 4 seconds: with 1 gone 3 remain, with 10 gone none, and a clock set back
    // counts as 0 gone.
    const auto elapsed =
        std::clamp(std::chrono::duration_cast<std::chrono::seconds>(clocks_.wall() - lastWrong),
                   std::chrono::seconds(0), wait);
    lockedUntil_ = clocks_.steady() + (wait - elapsed);
}

void PassphraseCheck::keep(int wrongInARow, std::chrono::system_clock::time_point lastWrong) const {
    std::string reason;
    const int folder = openPrivateFolder(credentialFolder(dataFolder_), &reason);
    if (folder < 0) {
        log_.write("cannot keep the count of wrong passphrases: " + reason);
        return;
    }
    const std::string text =
        std::to_string(wrongInARow) + " " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(lastWrong.time_since_epoch()).count()) +
        "\n";
    if (!writeFileAtomically(folder, kWrongPassphrasesFileName, text, &reason))
        log_.write("cannot keep the count of wrong passphrases: " + reason);
    ::close(folder);
}

PassphraseCheck::Verdict PassphraseCheck::check(std::span<const char> passphrase, int* retryAfter) {
    Job job{passphrase};
    std::unique_lock lock(mutex_);
    const auto now = clocks_.steady();
    if (now < lockedUntil_) {
        *retryAfter = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(lockedUntil_ - now).count());
        return Verdict::Locked;
    }
    // Once ending_ is set the worker may be gone, and a job handed over would never be done.
    if (checking_ || ending_) return Verdict::Busy;
    checking_ = true;
    waiting_ = &job;
    changed_.notify_all();
    changed_.wait(lock, [&job] { return job.done; });
    const int before = wrongInARow_;
    wrongInARow_ = job.right ? 0 : wrongInARow_ + 1;
    const auto lastWrong = clocks_.wall();
    // A right passphrase can leave lockedUntil_ alone: it had passed already, or the attempt would
    // have been refused above.
    if (!job.right) lockAfter(wrongInARow_, lastWrong);
    const int counted = wrongInARow_;
    // Kept before the next attempt may start, but without holding up the refusals meanwhile.
    lock.unlock();
    if (counted != before) keep(counted, lastWrong);
    lock.lock();
    checking_ = false;
    return job.right ? Verdict::Right : Verdict::Wrong;
}

void PassphraseCheck::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || waiting_ != nullptr; });
        // A job handed over before the end is still finished, as its caller waits for it.
        if (waiting_ == nullptr) return;
        Job* job = std::exchange(waiting_, nullptr);
        // Unlocked during the slow verification, so that other callers get Busy at once instead of
        // waiting for the mutex.
        lock.unlock();
        const bool right =
            crypto_pwhash_str_verify(hash_.c_str(), job->passphrase.data(), job->passphrase.size()) == 0;
        lock.lock();
        job->right = right;
        // Once the mutex is released the caller may return and its Job be gone, so job must not be
        // used after that.
        job->done = true;
        changed_.notify_all();
    }
}
