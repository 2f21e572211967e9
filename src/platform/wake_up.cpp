/*
 * Waits by polling: each round of waitUntil() compares a fresh lstat of the path with the one kept
 * in seen_, then sleeps in ppoll on a pipe that wake() writes to. The constructor takes the first
 * look, so a file already there is news only once its identity changes. seen_ carries over between
 * waits without a lock, so only one thread may wait at a time.
 */
#include "platform/wake_up.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/pipe.h"

namespace {

constexpr std::chrono::milliseconds kOftenFor(100);

void drain(int fd) {
    std::array<char, 256> buffer{};
    // Ends because the pipe is non-blocking: once empty, it fails the read instead of holding it.
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
}

}  // namespace

WakeUp::WakeUp(std::string path, std::chrono::microseconds often, std::chrono::microseconds later)
    : path_(std::move(path)), often_(often), later_(later), seen_(look()) {
    if (!makePipe(wakePipe_, /*nonBlocking=*/true)) wakePipe_ = {-1, -1};
}

WakeUp::~WakeUp() {
    for (const int fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void WakeUp::wake() {
    const char byte = 1;
    // A full pipe refuses the byte, which loses nothing: those already in it end the wait.
    [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &byte, 1);
}

WakeUp::Identity WakeUp::look() const {
    struct stat info {};
    if (path_.empty() || ::lstat(path_.c_str(), &info) != 0) return {};
    return {true, info.st_dev, info.st_ino,
            static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool WakeUp::waitUntil(std::chrono::steady_clock::time_point deadline) {
    const auto oftenUntil = std::chrono::steady_clock::now() + kOftenFor;
    for (;;) {
        const Identity now = look();
        if (now != seen_) {
            // A vanished file is recorded too, without ending the wait, so its return counts as
            // news.
            seen_ = now;
            if (now.exists) return true;
        }
        const auto moment = std::chrono::steady_clock::now();
        if (moment >= deadline) return false;
        // Rounded up, so a remainder under 1 µs does not become a zero timeout.
        auto pause = std::chrono::ceil<std::chrono::microseconds>(deadline - moment);
        if (!path_.empty()) pause = std::min(pause, moment < oftenUntil ? often_ : later_);
        pollfd woken{wakePipe_[0], POLLIN, 0};
        const timespec timeout{static_cast<time_t>(std::min<long long>(pause.count() / 1'000'000, 60)),
                               static_cast<long>(pause.count() % 1'000'000) * 1000};
        const int ready = ::ppoll(&woken, 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) {
            drain(wakePipe_[0]);
            return true;
        }
    }
}
