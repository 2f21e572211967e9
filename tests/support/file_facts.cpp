#include "support/file_facts.h"

#include <sys/stat.h>

#include <QFile>

#include "service/session_crypto.h"

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(path.toUtf8().constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::string readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

QByteArray keyIn(const QString& path) {
    return PLFromHex(QString::fromStdString(readAll(path)).trimmed()).value_or(QByteArray());
}
