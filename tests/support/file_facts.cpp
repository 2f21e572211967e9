/*
 * Reads the mode, the bytes or the session key of a file, answering failure with an empty value
 * instead of an error.
 */
#include "support/file_facts.h"

#include <sys/stat.h>

#include <QFile>

#include "common/session_key_file.h"

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(path.toUtf8().constData(), &info) != 0) return 0;
    // Drops the file type: 0100600 becomes 0600.
    return info.st_mode & 07777;
}

std::string readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::optional<Secret> keyIn(const QString& path) {
    return PLSessionKeyFromFile(readAll(path));
}
