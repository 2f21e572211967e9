/*
 * Finds the folder for the program's data by platform and environment, and creates a folder along
 * with its missing parents.
 */
#include "common/data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/posix_paths.h"

std::string xdgFolder(const char* variable, const std::string& fallback) {
    const char* value = std::getenv(variable);
    // An unset, empty or relative value falls through to the fallback under the home folder.
    if (value != nullptr && value[0] == '/') return value;
    return homeFolder() + "/" + fallback;
}

std::string dataFolder() {
    if (homeFolder().empty()) return "";
#ifdef __APPLE__
    return homeFolder() + "/Library/Application Support/Pelmora";
#else
    return xdgFolder("XDG_DATA_HOME", ".local/share") + "/pelmora";
#endif
}

bool makeFolders(const std::string& path, std::string* reason) {
    // The search starts at 1 to pass over the root's slash: "/a/b/c" makes "/a" and "/a/b" with
    // mode 0755, then "/a/b/c" with 0700.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        const mode_t mode = slash == std::string::npos ? 0700 : 0755;
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            *reason = std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports for a plain file, so the last path is checked to be a
    // folder.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *reason = "it is not a folder";
        return false;
    }
    return true;
}
