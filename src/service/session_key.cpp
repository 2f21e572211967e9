/*
 * Gets the core's session key from disk through a chain of descriptors: the folder is opened and
 * checked, the key file is opened relative to it and checked in turn, and only then are bytes read
 * and decoded. The checks look at what is already open, so renaming a path between a check and the
 * read cannot swap the file. The raw bytes and the decoded text are wiped before the key is handed
 * over.
 */
#include "service/session_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>
#include <cerrno>

#include "common/session_contract.h"
#include "service/session_crypto.h"
#include "service/session_folder.h"

namespace {

// Only this account may be able to have written what the descriptor names.
bool isPrivate(const struct stat& info) {
    // 077 covers all group and other bits: 0600 and 0700 pass, while 0640 fails because 0640 & 077
    // is 040.
    return info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The folder's descriptor, or -1 with the reason.
int openSessionFolder(QString* reason) {
    const std::optional<QString> path = PLSessionFolderPath(reason);
    if (!path) return -1;
    const int folder = ::open(path->toUtf8().constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *reason = QStringLiteral("no session folder");
        return -1;
    }
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || !isPrivate(info)) {
        ::close(folder);
        *reason = QStringLiteral("the session folder is not private to this account");
        return -1;
    }
    return folder;
}

// The key file's descriptor, or -1 with the reason. The folder's descriptor is closed either way.
int openKeyFile(int folder, int64_t port, QString* reason) {
    const QByteArray name = PLSessionKeyFileName(port).toUtf8();
    // Non-blocking, so a FIFO in the file's place cannot hold the host up; fstat turns it away below.
    const int file = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    ::close(folder);
    if (file < 0) {
        *reason = QStringLiteral("no session key");
        return -1;
    }
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || !isPrivate(info) ||
        info.st_size > kSessionKeyFileMax) {
        ::close(file);
        *reason = QStringLiteral("the session key file is not private to this account");
        return -1;
    }
    return file;
}

}  // namespace

QString PLSessionKeyFileName(int64_t port) {
    return QLatin1String(kSessionKeyPrefix) + QString::number(port) + QLatin1String(kSessionKeySuffix);
}

std::optional<QByteArray> PLSessionKeyFromFile(QByteArrayView bytes) {
    bool ascii = !bytes.isEmpty();
    // The cast matters where char is signed: 0xC3 would be negative there and pass the comparison.
    for (const char byte : bytes) ascii = ascii && static_cast<unsigned char>(byte) <= 0x7f;
    if (!ascii) return std::nullopt;
    QString text = QString::fromLatin1(bytes);
    // Trimming the view makes no second copy of the digits. The view points into text, so the wipe
    // has to come after the decoding.
    std::optional<QByteArray> key = PLFromHex(QStringView(text).trimmed());
    wipeSecret(text);
    return key;
}

std::optional<QByteArray> readSessionKey(int64_t port, QString* reason) {
    const int folder = openSessionFolder(reason);
    if (folder < 0) return std::nullopt;
    const int file = openKeyFile(folder, port, reason);
    if (file < 0) return std::nullopt;

    char buffer[kSessionKeyFileMax];
    ssize_t count = 0;
    do {
        count = ::read(file, buffer, sizeof(buffer));
    } while (count < 0 && errno == EINTR);
    ::close(file);
    // A failed read (-1) and an empty file (0) both become an empty view, which the parser
    // refuses, so the check below covers them too.
    std::optional<QByteArray> key = PLSessionKeyFromFile(QByteArrayView(buffer, count > 0 ? count : 0));
    ::explicit_bzero(buffer, sizeof(buffer));
    if (!key) *reason = QStringLiteral("the session key file is not well formed");
    return key;
}
