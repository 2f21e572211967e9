#include "core_log.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix_paths.h"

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
