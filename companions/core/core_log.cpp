#include "core_log.h"

#include <unistd.h>

#include <utility>

#include "common/log_file.h"
#include "common/posix_paths.h"

namespace {

// A page that keeps being refused leaves a line a minute, with the count of those folded into it.
constexpr auto kRefusalInterval = std::chrono::minutes(1);

}  // namespace

void CoreLog::write(const std::string& message) const {
    // Without a usable log the line still reaches whoever started the core by hand.
    if (!writer_.write(path_, message)) {
        const std::string line = utcTimestamp() + " core: " + message + "\n";
        [[maybe_unused]] const ssize_t shown = ::write(STDERR_FILENO, line.data(), line.size());
    }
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
    write(leftOut == 0 ? message : message + " (and " + std::to_string(leftOut) + " more like it since)");
}
