/*
 * Finds the account's home folder and the running program's path, and formats UTC times. The two
 * lookups give an empty string when the system cannot answer, so callers test for that.
 */
#include "common/posix_paths.h"

#include <pwd.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <array>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    // sysconf gives -1 when it has no suggestion; the buffer is then 16384 bytes. The strings in
    // entry point into buffer, so the result is copied out before it goes.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return "";
    return found->pw_dir != nullptr ? found->pw_dir : "";
}

std::string executablePath() {
    std::array<char, PATH_MAX> path{};
#ifdef __APPLE__
    uint32_t size = path.size();
    if (_NSGetExecutablePath(path.data(), &size) != 0) return "";
    std::array<char, PATH_MAX> resolved{};
    if (::realpath(path.data(), resolved.data()) == nullptr) return path.data();
    return resolved.data();
#else
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return "";
    return std::string(path.data(), static_cast<size_t>(length));
#endif
}

std::string utcTimestamp() {
    return utcTimestamp(std::time(nullptr));
}

std::string utcTimestamp(std::time_t at) {
    std::tm utc{};
    gmtime_r(&at, &utc);
    std::array<char, 32> text{};
    const size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text.data(), length);
}
