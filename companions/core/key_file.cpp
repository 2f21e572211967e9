#include "key_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix_paths.h"

namespace {

std::string describe(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The session folder's descriptor, the folder and its missing parents created for this account alone.
int openSessionFolder(std::string* reason) {
    std::string path = homeFolder();
    if (path.empty()) {
        *reason = "this account has no home folder";
        return -1;
    }
    const std::string below = kSessionFolder;
    for (size_t start = 0; start < below.size();) {
        const size_t slash = below.find('/', start);
        const size_t end = slash == std::string::npos ? below.size() : slash;
        path += "/" + below.substr(start, end - start);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            *reason = "cannot create " + path + ": " + describe(errno);
            return -1;
        }
        start = end + 1;
    }
    const int folder = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *reason = "cannot open " + path + ": " + describe(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(folder, &info) != 0 || info.st_uid != ::getuid()) {
        ::close(folder);
        *reason = path + " belongs to another account";
        return -1;
    }
    // The host refuses a folder that group or others may open; this account's own folder is made private.
    if ((info.st_mode & 077) != 0 && ::fchmod(folder, 0700) != 0) {
        *reason = "cannot make " + path + " private: " + describe(errno);
        ::close(folder);
        return -1;
    }
    return folder;
}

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

KeyFile::~KeyFile() {
    if (folder_ >= 0) ::close(folder_);
}

bool KeyFile::write(long port, const SessionKey& key, std::string* reason) {
    folder_ = openSessionFolder(reason);
    if (folder_ < 0) return false;
    name_ = kSessionKeyPrefix + std::to_string(port) + kSessionKeySuffix;

    // Written whole under a name of its own, then renamed: a reader never sees half a key.
    std::array<unsigned char, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    std::array<char, 2 * tag.size() + 1> tagText{};
    sodium_bin2hex(tagText.data(), tagText.size(), tag.data(), tag.size());
    const std::string temporary = "." + name_ + "." + tagText.data();
    const int file =
        ::openat(folder_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        *reason = "cannot create " + temporary + ": " + describe(errno);
        return false;
    }
    std::array<char, 2 * kSessionKeySize + 1> text{};
    sodium_bin2hex(text.data(), text.size(), key.data(), key.size());
    text.back() = '\n';
    bool done = writeAll(file, text.data(), text.size()) && ::fsync(file) == 0;
    int error = errno;
    sodium_memzero(text.data(), text.size());
    if (::close(file) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && ::renameat(folder_, temporary.c_str(), folder_, name_.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        ::unlinkat(folder_, temporary.c_str(), 0);
        *reason = "cannot write " + name_ + ": " + describe(error);
        return false;
    }
    return true;
}

bool KeyFile::remove() {
    return folder_ >= 0 && ::unlinkat(folder_, name_.c_str(), 0) == 0;
}
