#include "platform/bundle.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>
#include <array>
#include <climits>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace {

QString executablePath() {
    std::array<char, PATH_MAX> buffer{};
#ifdef __APPLE__
    uint32_t size = buffer.size();
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::array<char, PATH_MAX> resolved{};
    if (!::realpath(buffer.data(), resolved.data())) return QString::fromUtf8(buffer.data());
    return QString::fromUtf8(resolved.data());
#else
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return QString::fromUtf8(buffer.data(), length);
#endif
}

}  // namespace

QString mainBundlePath() {
    QString folder = QFileInfo(executablePath()).path();
    const QString suffix = QStringLiteral("/Contents/MacOS");
    if (folder.endsWith(suffix) && folder.size() > suffix.size()) return folder.chopped(suffix.size());
    return folder;
}

QString buildVersion() {
    return QStringLiteral(PELMORA_VERSION);
}
