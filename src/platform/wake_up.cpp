/*
 * Blocks a thread in poll() on a pipe that wake() writes to and, on Linux, on an inotify handle.
 * waitUntil() calls arm() before each poll to put the single watch on the deepest folder that
 * exists, and sawFile() reads the events. The watch outlives a wait, so events between two waits
 * reach the next one. Its state has no lock, so only one thread may wait at a time.
 */
#include "platform/wake_up.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/pipe.h"

#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Needs a non-blocking descriptor, or the last read would hang. Several wake() calls before a
// drain end just one wait.
void drain(int fd) {
    std::array<char, 4096> buffer{};
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
}

}  // namespace

WakeUp::WakeUp(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/run/app/key" splits into "/run/app" and "key", and "/key" into "/" and "key". Without a
    // slash, or with nothing after the last one, name_ stays empty and no file is watched for.
    if (slash != std::string::npos && slash + 1 < path.size()) {
        folder_ = slash == 0 ? "/" : path.substr(0, slash);
        name_ = path.substr(slash + 1);
    }
    if (!makePipe(wakePipe_, /*nonBlocking=*/true)) wakePipe_ = {-1, -1};
#ifdef __linux__
    if (!name_.empty()) notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#endif
}

WakeUp::~WakeUp() {
    for (const int fd : {notify_, wakePipe_[0], wakePipe_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void WakeUp::wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &byte, 1);
}

bool WakeUp::arm() {
#ifdef __linux__
    if (notify_ < 0) return false;
    std::string target = folder_;
    // With folder "/a/b/c" and only "/a" present, this tries "/a/b/c", then "/a/b", and stops at
    // "/a".
    while (!exists(target) && target.size() > 1) {
        const size_t slash = target.rfind('/');
        target = slash == 0 ? "/" : target.substr(0, slash);
    }
    // A file already present is thus reported only when the watch is newly placed; later waits
    // need a new event.
    if (target == watched_) return false;
    if (watch_ >= 0) ::inotify_rm_watch(notify_, watch_);
    watch_ =
        ::inotify_add_watch(notify_, target.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
    watched_ = watch_ >= 0 ? target : std::string();
    // The folder may have come with the file in it before the watch was there.
    return watch_ >= 0 && target == folder_ && exists(folder_ + "/" + name_);
#else
    return false;
#endif
}

bool WakeUp::sawFile() {
#ifdef __linux__
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool seen = false;
    for (;;) {
        const ssize_t got = ::read(notify_, buffer.data(), buffer.size());
        if (got <= 0) break;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // In the folder itself: only the file written whole is news. An ancestor's events only
            // mean the watch must move deeper.
            const bool inFolder = watched_ == folder_;
            const bool whole = (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
            if (inFolder && whole && event->len > 0 && name_ == event->name) seen = true;
        }
    }
    return seen;
#else
    return false;
#endif
}

bool WakeUp::waitUntil(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (arm()) return true;
        // Rounded up, so 0.4 ms left becomes a 1 ms poll instead of an early timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::array<pollfd, 2> watched{pollfd{wakePipe_[0], POLLIN, 0}, pollfd{notify_, POLLIN, 0}};
        const int ready = ::poll(watched.data(), notify_ >= 0 ? 2 : 1,
                                 static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) return false;
        // An interrupted or capped poll is not the deadline; the loop works out the time left
        // again.
        if (ready <= 0) continue;
        if (watched[0].revents != 0) {
            drain(wakePipe_[0]);
            return true;
        }
        // Other events fall through to the next arm(), which moves the watch deeper if it can.
        if (watched[1].revents != 0 && sawFile()) return true;
    }
}
