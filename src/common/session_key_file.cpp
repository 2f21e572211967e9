#include "common/session_key_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix_paths.h"
#include "common/private_file.h"

namespace {

constexpr std::string_view kBlank = " \t\n\v\f\r";

// Creates what is missing of the session folder below the home folder, each folder for this account alone.
bool makeSessionFolder(const std::string& path, std::string* reason) {
    // From the slash after the home folder: Library, Application Support, then the folder itself.
    for (size_t end = path.size() - (sizeof(kSessionFolder) - 1) - 1; end != std::string::npos;) {
        end = path.find('/', end + 1);
        const std::string folder = path.substr(0, end);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *reason = "cannot create " + folder + ": " + describeError(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string sessionFolderPath() {
    const std::string home = homeFolder();
    return home.empty() ? home : home + "/" + kSessionFolder;
}

int openSessionFolder(const std::string& path, SessionFolderUse use, std::string* reason) {
    if (path.empty()) {
        *reason = "no home folder";
        return -1;
    }
    // The core makes the folder private, as the host refuses one that group or others may open; the host
    // only looks, and changes nothing it finds.
    if (use == SessionFolderUse::writeKey) {
        return makeSessionFolder(path, reason) ? openPrivateFolder(path, reason) : -1;
    }
    const int folder = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *reason = "no session folder";
        return -1;
    }
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        ::close(folder);
        *reason = "the session folder is not private to this account";
        return -1;
    }
    return folder;
}

std::string PLSessionKeyFileName(int64_t port) {
    return kSessionKeyPrefix + std::to_string(port) + kSessionKeySuffix;
}

std::optional<Secret> PLSessionKeyFromFile(std::string_view bytes) {
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) > 0x7f) return std::nullopt;
    }
    const size_t first = bytes.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return std::nullopt;
    return PLFromHex(bytes.substr(first, bytes.find_last_not_of(kBlank) + 1 - first));
}

std::optional<Secret> readSessionKey(const std::string& folder, int64_t port, std::string* reason) {
    const int opened = openSessionFolder(folder, SessionFolderUse::readKey, reason);
    if (opened < 0) return std::nullopt;
    SecretBytes bytes;
    std::string why;
    const PrivateRead read =
        readPrivateFile(opened, PLSessionKeyFileName(port), kSessionKeyFileMax, &bytes, &why);
    ::close(opened);
    std::optional<Secret> key = read == PrivateRead::read ? PLSessionKeyFromFile(bytes.text()) : std::nullopt;
    if (read == PrivateRead::notOpened) {
        *reason = "no session key";
    } else if (read == PrivateRead::refused) {
        *reason = "the session key file is not private to this account";
    } else if (!key) {
        *reason = "the session key file is not well formed";
    }
    return key;
}

KeyFile::~KeyFile() {
    if (folder_ >= 0) ::close(folder_);
}

bool KeyFile::write(int64_t port, const SessionKey& key, std::string* reason) {
    folder_ = openSessionFolder(sessionFolderPath(), SessionFolderUse::writeKey, reason);
    if (folder_ < 0) return false;
    name_ = PLSessionKeyFileName(port);
    SecretBytes text = PLToSecretHex(key);
    text.append('\n');
    // The key is worth nothing after a crash of the system: the core that wrote it is gone too.
    return writeFileAtomically(folder_, name_, text.text(), reason, Durability::ephemeral);
}

bool KeyFile::remove() {
    return folder_ >= 0 && ::unlinkat(folder_, name_.c_str(), 0) == 0;
}
