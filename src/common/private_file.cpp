/*
 * Reads and writes files meant for this account alone, through descriptors, so that what was
 * checked is what is used. openPrivateFolder checks a folder and returns a descriptor that the
 * caller closes; the other functions take it together with a file name. A write fills a fresh
 * hidden copy and renames it over the old file, and removeLeftOverCopies knows such copies by the
 * shape of their names. A read checks the open file first, then reads into a buffer of bounded
 * size.
 */
#include "common/private_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "common/secret_bytes.h"

namespace {

// A write may take fewer bytes than asked: when 60 of 100 are taken, the next turn offers the last
// 40. A call interrupted by a signal is repeated.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

std::string describeError(int error) {
    return std::error_code(error, std::generic_category()).message();
}

int openPrivateFolder(const std::string& path, std::string* reason) {
    const int folder = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        struct stat link {};
        // Said plainly: the system's word for a refused link ("Not a directory") would mislead.
        *reason = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
                      ? path + " is a symbolic link"
                      : "cannot open " + path + ": " + describeError(error);
        return -1;
    }
    struct stat info {};
    if (::fstat(folder, &info) != 0 || info.st_uid != ::getuid()) {
        ::close(folder);
        *reason = path + " belongs to another account";
        return -1;
    }
    // Changed through the descriptor, so a folder swapped in at path meanwhile is not touched.
    // Mode 0755 & 077 is 055 and leads to 0700.
    if ((info.st_mode & 077) != 0 && ::fchmod(folder, 0700) != 0) {
        *reason = "cannot make " + path + " private: " + describeError(errno);
        ::close(folder);
        return -1;
    }
    return folder;
}

bool writeFileAtomically(int folder, const std::string& name, std::span<const char> bytes,
                         std::string* reason, Durability durability) {
    const bool durable = durability == Durability::synced;
    // A name that nothing else uses: O_EXCL below refuses one that exists, a planted link included.
    std::array<unsigned char, 8> tag{};
    ::arc4random_buf(tag.data(), tag.size());
    std::string temporary = "." + name + ".";
    // Two digits a byte, high half first: 0x3f adds "3f". The 8 bytes give the 16 digits that
    // removeLeftOverCopies expects, so change both together.
    for (const unsigned char byte : tag) {
        temporary += "0123456789abcdef"[byte >> 4];
        temporary += "0123456789abcdef"[byte & 0xf];
    }
    const int file =
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        const int error = errno;
        *reason = "cannot create " + temporary + ": " + describeError(error);
        errno = error;
        return false;
    }
    // The sync comes before the rename, or a crash could leave name with bytes that never reached
    // the disk.
    bool done = writeAll(file, bytes.data(), bytes.size()) && (!durable || ::fsync(file) == 0);
    int error = errno;
    // Closing can report a late write error; an error that came earlier is kept instead.
    if (::close(file) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        ::unlinkat(folder, temporary.c_str(), 0);
        *reason = "cannot write " + name + ": " + describeError(error);
        errno = error;
        return false;
    }
    // The rename lasts through a crash only once the folder's entry is on disk.
    if (durable && ::fsync(folder) != 0) {
        // The rename has happened, so name already holds the new bytes; false means they may not
        // outlast a crash.
        error = errno;
        *reason = "cannot write " + name + ": " + describeError(error);
        errno = error;
        return false;
    }
    return true;
}

void removeLeftOverCopies(int folder, const std::string& name) {
    const std::string prefix = "." + name + ".";
    const auto isLeftOver = [&prefix](std::string_view entry) {
        // For the name "a.key" the prefix ".a.key." has 7 characters, so an entry must have
        // exactly 23 to match.
        if (!entry.starts_with(prefix) || entry.size() != prefix.size() + 16) return false;
        entry.remove_prefix(prefix.size());
        return entry.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    // closedir also closes the descriptor given to fdopendir; the duplicate keeps the caller's
    // folder open.
    const int listing = ::dup(folder);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (isLeftOver(entry->d_name)) ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

bool readAtMost(int file, size_t largest, SecretBytes* bytes, std::string* reason) {
    // One byte more than the largest, to tell a file that is too large.
    bytes->resize(largest + 1);
    size_t size = 0;
    bool read = true;
    // With largest 256 the buffer takes 257 bytes, and filling it means the file is too large.
    // This also catches a file that grew after its size was checked.
    while (read && size < bytes->size()) {
        const ssize_t got = ::read(file, bytes->data() + size, bytes->size() - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = "it cannot be read: " + describeError(errno);
            read = false;
        } else if (got == 0) {
            break;
        } else {
            size += static_cast<size_t>(got);
        }
    }
    if (read && size > largest) {
        *reason = "it is too large";
        read = false;
    }
    // After a failure bytes is empty, so no partial content is handed on.
    bytes->resize(read ? size : 0);
    return read;
}

bool readAtMost(int file, size_t largest, std::string* bytes, std::string* reason) {
    // The file may be a key: the buffer read into wipes itself.
    SecretBytes buffer;
    const bool read = readAtMost(file, largest, &buffer, reason);
    if (read) bytes->assign(buffer.text());
    return read;
}

namespace {

// Out picks the readAtMost overload. The reason is emptied first: notOpened with an empty reason
// means that the file does not exist.
template <typename Out>
PrivateRead readPrivate(int folder, const std::string& name, size_t largest, Out* bytes, std::string* reason,
                        long long* modified) {
    reason->clear();
    const int file = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        const int error = errno;
        // O_NOFOLLOW fails with ELOOP on a symbolic link.
        if (error == ELOOP) {
            *reason = "it is not a regular file";
        } else if (error != ENOENT) {
            *reason = "it cannot be opened: " + describeError(error);
        }
        return PrivateRead::notOpened;
    }
    struct stat info {};
    // Stays so when a check before the reading fails. A file at mode 0644 (0644 & 077 is 044) is
    // refused, not made private as openPrivateFolder does with a folder.
    PrivateRead outcome = PrivateRead::refused;
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = "it is not a regular file";
    } else if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        *reason = "it is not private";
    } else if (info.st_size > static_cast<off_t>(largest)) {
        *reason = "it is too large";
    } else if (readAtMost(file, largest, bytes, reason)) {
        outcome = PrivateRead::read;
        if (modified) *modified = static_cast<long long>(info.st_mtime);
    } else {
        outcome = PrivateRead::unreadable;
    }
    ::close(file);
    return outcome;
}

}  // namespace

PrivateRead readPrivateFile(int folder, const std::string& name, size_t largest, std::string* bytes,
                            std::string* reason, long long* modified) {
    return readPrivate(folder, name, largest, bytes, reason, modified);
}

PrivateRead readPrivateFile(int folder, const std::string& name, size_t largest, SecretBytes* bytes,
                            std::string* reason, long long* modified) {
    return readPrivate(folder, name, largest, bytes, reason, modified);
}
