#include "service/session_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "host/strict_utf8.h"

std::optional<QString> PLSessionFolderPath(QString* reason) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    const std::optional<QString> homeText = home ? decodeUtf8Strictly(QByteArray(home)) : std::nullopt;
    if (!homeText || homeText->isEmpty()) {
        if (reason) *reason = QStringLiteral("no home folder");
        return std::nullopt;
    }
    return *homeText + QStringLiteral("/Library/Application Support/com.pelmora.Pelmora");
}
