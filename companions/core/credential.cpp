#include "credential.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/private_file.h"

namespace {

// A record is about 150 bytes; anything much larger is not one.
constexpr size_t kLargestRecord = 4096;

// The bytes of a regular file that only this account may read and write, small enough to be a record.
bool readPrivateFile(int file, std::string* text, std::string* reason) {
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = "it is not a regular file";
        return false;
    }
    if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        *reason = "it is not private";
        return false;
    }
    std::array<char, kLargestRecord + 1> buffer{};
    size_t size = 0;
    while (size < buffer.size()) {
        const ssize_t got = ::read(file, buffer.data() + size, buffer.size() - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = "it cannot be read: " + describeError(errno);
            return false;
        }
        if (got == 0) break;
        size += static_cast<size_t>(got);
    }
    if (size > kLargestRecord) {
        *reason = "it is too large";
        return false;
    }
    text->assign(buffer.data(), size);
    return true;
}

}  // namespace

std::optional<CredentialRecord> loadCredential(const std::string& dataFolder, std::string* reason) {
    reason->clear();
    // Non-blocking, so that a FIFO in the file's place cannot hold up the start.
    const int file =
        ::open(credentialPath(dataFolder).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        const int error = errno;
        // O_NOFOLLOW fails with ELOOP on a symbolic link.
        if (error == ELOOP) {
            *reason = "it is not a regular file";
        } else if (error != ENOENT) {
            *reason = "it cannot be opened: " + describeError(error);
        }
        return std::nullopt;
    }
    std::string text;
    const bool read = readPrivateFile(file, &text, reason);
    ::close(file);
    if (!read) return std::nullopt;
    CredentialRecord record;
    if (!parseCredentialRecord(text, &record)) {
        *reason = "it is not in the expected format";
        return std::nullopt;
    }
    return record;
}
