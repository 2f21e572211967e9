#include "unreadable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cerrno>

#include "common/posix_paths.h"
#include "common/private_file.h"

namespace {

// Enough for the starts of one second; later ones find their own second's names free.
constexpr int kNamesTried = 100;

// "20250101T120000Z": the time without the separators, which some systems do not take in a file name.
std::string compactTimestamp() {
    std::string stamp = utcTimestamp();
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    return stamp;
}

}  // namespace

QJsonObject UnreadableFile::toJson() const {
    return {
        {QStringLiteral("state"), keptAside ? QStringLiteral("kept-aside") : QStringLiteral("left-in-place")},
        {QStringLiteral("path"), QString::fromStdString(path)}};
}

UnreadableFile setAside(int folder, const std::string& folderPath, const std::string& name, bool damaged,
                        std::string* reason) {
    UnreadableFile unreadable{folderPath + "/" + name, false};
    if (!damaged) {
        *reason += "; left it in place";
        return unreadable;
    }
    const std::string base = name + ".unreadable-" + compactTimestamp();
    std::string aside = base;
    // A link, unlike a rename, fails where the new name is taken, so an earlier file kept aside stays.
    int linked = ::linkat(folder, name.c_str(), folder, aside.c_str(), 0);
    for (int tried = 2; linked != 0 && errno == EEXIST && tried <= kNamesTried; ++tried) {
        aside = base + "-" + std::to_string(tried);
        linked = ::linkat(folder, name.c_str(), folder, aside.c_str(), 0);
    }
    if (linked != 0) {
        *reason += "; cannot keep it aside (" + describeError(errno) + "), so left it in place";
        return unreadable;
    }
    ::unlinkat(folder, name.c_str(), 0);
    // Private as the rest of the folder, whatever mode the file had.
    const int file = ::openat(folder, aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (file >= 0 && ::fstat(file, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(file, 0600);
    if (file >= 0) ::close(file);
    unreadable = {folderPath + "/" + aside, true};
    *reason += "; kept it as " + unreadable.path;
    return unreadable;
}
