#include "core_log.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <utility>

#include "common/log_file.h"
#include "common/posix_paths.h"

namespace {

// A page that keeps being refused leaves a line a minute, with the count of those folded into it.
constexpr auto kRefusalInterval = std::chrono::minutes(1);
// How a refusal's line names those folded into it: "<message> (and N more like it since)".
constexpr std::string_view kFoldedStart = " (and ";
constexpr std::string_view kFoldedEnd = " more like it since)";
// What follows the timestamp on each of the core's lines.
constexpr std::string_view kSpeaker = " core: ";
// Every refusal's message begins with one of these.
constexpr std::array<std::string_view, 3> kRefusalVerbs = {"refused ", "closed ", "dropped "};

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
    write(leftOut == 0
              ? message
              : message + std::string(kFoldedStart) + std::to_string(leftOut) + std::string(kFoldedEnd));
}

std::optional<LoggedRefusal> CoreLog::refusalIn(std::string_view line) {
    const size_t speaker = line.find(kSpeaker);
    if (speaker == std::string_view::npos || speaker == 0 ||
        line.substr(0, speaker).find(' ') != std::string_view::npos)
        return std::nullopt;
    std::string_view message = line.substr(speaker + kSpeaker.size());
    bool refused = false;
    for (const std::string_view verb : kRefusalVerbs) refused = refused || message.starts_with(verb);
    if (!refused) return std::nullopt;
    LoggedRefusal refusal{std::string(line.substr(0, speaker)), {}, {}, 1};
    if (message.ends_with(kFoldedEnd)) {
        const std::string_view folded = message.substr(0, message.size() - kFoldedEnd.size());
        const size_t start = folded.rfind(kFoldedStart);
        unsigned long leftOut = 0;
        const std::string_view number =
            start == std::string_view::npos ? std::string_view() : folded.substr(start + kFoldedStart.size());
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), leftOut);
        if (!number.empty() && error == std::errc() && end == number.data() + number.size()) {
            refusal.count += leftOut;
            message = folded.substr(0, start);
        }
    }
    const size_t colon = message.find(": ");
    refusal.what = std::string(message.substr(0, colon));
    if (colon != std::string_view::npos) refusal.reason = std::string(message.substr(colon + 2));
    return refusal;
}
