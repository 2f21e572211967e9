#include "service/session_folder.h"

#include "common/session_key_file.h"
#include "common/strict_utf8.h"

std::optional<QString> PLSessionFolderPath(QString* reason) {
    // The host names the folder in text, which a path that is not UTF-8 cannot be.
    std::optional<QString> path = decodeUtf8Strictly(QByteArray::fromStdString(sessionFolderPath()));
    if (!path || path->isEmpty()) {
        if (reason) *reason = QStringLiteral("no home folder");
        return std::nullopt;
    }
    return path;
}
