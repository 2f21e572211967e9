#include "key_file.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix_paths.h"
#include "common/private_file.h"

namespace {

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
            *reason = "cannot create " + path + ": " + describeError(errno);
            return -1;
        }
        start = end + 1;
    }
    // The host refuses a folder that group or others may open.
    return openPrivateFolder(path, reason);
}

}  // namespace

KeyFile::~KeyFile() {
    if (folder_ >= 0) ::close(folder_);
}

bool KeyFile::write(long port, const SessionKey& key, std::string* reason) {
    folder_ = openSessionFolder(reason);
    if (folder_ < 0) return false;
    name_ = kSessionKeyPrefix + std::to_string(port) + kSessionKeySuffix;
    std::array<char, 2 * kSessionKeySize + 1> text{};
    sodium_bin2hex(text.data(), text.size(), key.data(), key.size());
    text.back() = '\n';
    // The key is worth nothing after a crash of the system: the core that wrote it is gone too.
    const bool written = writeFileAtomically(folder_, name_, text, reason, Durability::ephemeral);
    sodium_memzero(text.data(), text.size());
    return written;
}

bool KeyFile::remove() {
    return folder_ >= 0 && ::unlinkat(folder_, name_.c_str(), 0) == 0;
}
