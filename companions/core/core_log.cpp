#include "core_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "common/posix_paths.h"

namespace {

constexpr auto kRefusalInterval = std::chrono::seconds(1);

}  // namespace

void CoreLog::write(const std::string& message) const {
    const std::string line = utcTimestamp() + " core: " + message + "\n";
    // Opened for each line, as the host does with its own log, so a rotated or removed file comes back.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Without a usable log the line still reaches whoever started the core by hand.
    const bool toStandardError = fd < 0;
    if (toStandardError) fd = STDERR_FILENO;
    // One write per line on a file opened for appending: lines from the server's threads never mix.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    if (!toStandardError) ::close(fd);
}

void CoreLog::refusal(const std::string& message) const {
    const auto now = std::chrono::steady_clock::now();
    unsigned long leftOut = 0;
    {
        std::lock_guard lock(mutex_);
        const auto [entry, first] = refusals_.try_emplace(message);
        Refusals& refusals = entry->second;
        if (!first && now - refusals.lastWritten < kRefusalInterval) {
            ++refusals.leftOut;
            return;
        }
        leftOut = std::exchange(refusals.leftOut, 0);
        refusals.lastWritten = now;
    }
    write(leftOut == 0 ? message
                       : message + " (and " + std::to_string(leftOut) + " more like it not logged)");
}
