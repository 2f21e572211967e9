#include "service/session_folder.h"

#include "common/posix_paths.h"
#include "common/session_contract.h"
#include "common/strict_utf8.h"

std::optional<QString> PLSessionFolderPath(QString* reason) {
    const std::string home = homeFolder();
    const std::optional<QString> homeText = decodeUtf8Strictly(QByteArray::fromStdString(home));
    if (!homeText || homeText->isEmpty()) {
        if (reason) *reason = QStringLiteral("no home folder");
        return std::nullopt;
    }
    return *homeText + QLatin1Char('/') + QLatin1String(kSessionFolder);
}
