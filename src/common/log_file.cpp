#include "common/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/posix_paths.h"
#include "common/private_file.h"

namespace {

// Non-blocking, so that a FIFO in the log's place cannot hold up the writer, and never through a link.
int openLog(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

// The log's descriptor when it is a regular file of this account, made private; else -1 and why.
int checkedLog(const std::string& path, struct stat* info, std::string* problem) {
    const int fd = openLog(path);
    if (fd < 0) {
        *problem = errno == ELOOP ? path + " is a symbolic link; nothing was written through it"
                                  : "cannot open " + path + ": " + describeError(errno);
        return -1;
    }
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || info->st_uid != ::getuid()) {
        *problem = path + " is not a regular file of this account; nothing was written to it";
        ::close(fd);
        return -1;
    }
    if ((info->st_mode & 077) != 0) {
        if (::fchmod(fd, 0600) != 0) {
            *problem = "cannot make " + path + " private: " + describeError(errno);
            ::close(fd);
            return -1;
        }
        *problem = path + " could be read by other accounts; it is private again";
    }
    return fd;
}

}  // namespace

bool appendToLog(const std::string& path, std::string_view line, std::string* problem) {
    problem->clear();
    struct stat info {};
    int fd = checkedLog(path, &info, problem);
    if (fd < 0) return false;
    if (static_cast<size_t>(info.st_size) + line.size() > kLogRotationSize) {
        // Writers of the same log take turns here; one that waited finds the log already renamed and
        // writes to the new one.
        ::flock(fd, LOCK_EX);
        struct stat current {};
        std::string notRenamed;
        if (::lstat(path.c_str(), &current) == 0 && current.st_dev == info.st_dev &&
            current.st_ino == info.st_ino && ::rename(path.c_str(), (path + ".1").c_str()) != 0) {
            // The line still goes to the log, which then grows past its size.
            notRenamed = "cannot rename " + path + " to begin a new one: " + describeError(errno);
        }
        ::close(fd);
        fd = checkedLog(path, &info, problem);
        if (fd < 0) return false;
        if (problem->empty()) *problem = notRenamed;
    }
    // One write of the whole line to a file opened for appending: lines from two threads never mix.
    const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    return written == static_cast<ssize_t>(line.size());
}

bool LogWriter::write(const std::string& path, std::string_view message) {
    const std::string prefix = utcTimestamp() + " " + speaker_ + ": ";
    std::string problem;
    const bool written = appendToLog(path, prefix + std::string(message) + "\n", &problem);
    // A log that cannot take the line drops it silently: standard error belongs to the failure report.
    if (problem.empty() || !written) return written;
    std::unique_lock lock(mutex_);
    const bool said = std::exchange(problemSaid_, problem) == problem;
    lock.unlock();
    if (!said) appendToLog(path, prefix + problem + "\n", &problem);
    return written;
}
