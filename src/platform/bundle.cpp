/*
 * Derives the bundle's path from the executable's by cutting off a fixed suffix, and returns the
 * version set at build time.
 */
#include "platform/bundle.h"

#include <QDir>
#include <QFileInfo>

#include "common/posix_paths.h"

QString mainBundlePath() {
    QString folder = QFileInfo(QString::fromUtf8(executablePath())).path();
    const QString suffix = QStringLiteral("/Contents/MacOS");
    // The size check keeps a folder that is exactly /Contents/MacOS from turning into an empty
    // path.
    if (folder.endsWith(suffix) && folder.size() > suffix.size()) return folder.chopped(suffix.size());
    return folder;
}

QString buildVersion() {
    return QStringLiteral(PELMORA_VERSION);
}
