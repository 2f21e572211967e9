#include "service/session_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "host/strict_utf8.h"
#include "service/session_contract.h"

std::optional<QString> PLSessionFolderPath(QString* reason) {
    const char* home = std::getenv("HOME");
    passwd entry{};
    std::array<char, 4096> buffer{};
    if (home == nullptr || home[0] != '/') {
        passwd* found = nullptr;
        const bool known =
            ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
        home = known ? found->pw_dir : nullptr;
    }
    const std::optional<QString> homeText = home ? decodeUtf8Strictly(QByteArray(home)) : std::nullopt;
    if (!homeText || homeText->isEmpty()) {
        if (reason) *reason = QStringLiteral("no home folder");
        return std::nullopt;
    }
    return *homeText + QLatin1Char('/') + QLatin1String(kSessionFolder);
}
